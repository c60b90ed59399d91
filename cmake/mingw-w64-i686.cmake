# Cross-builds the 32-bit Windows binaries; they run here under 32-bit Wine, which lives in a
# Debian root of its own (scripts/i686-root): installed on the machine itself it would break the
# 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GWLINK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine32-run)
# The DLLs that the host loads and frees (gwlink.dll, GUtil.dll) are built with the win32-threads
# compiler (cmake/LoadableDlls.cmake says why); the programs, tests included, keep the posix-threads
# one and the C++ thread library.
set(GWLINK_SYSTEM_THREADS_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-win32-threads)
