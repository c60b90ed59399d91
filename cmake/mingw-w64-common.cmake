# Shared part of the mingw-w64 cross toolchains; the including file sets GWLINK_MINGW_TRIPLET and the
# processor. The posix-threads variant of the compilers, since the programs and tests use the C++
# thread library; the DLLs that a host loads and frees (gwlink.dll, GUtil.dll) are built with the
# win32-threads variant through this launcher (cmake/LoadableDlls.cmake says why).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${GWLINK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GWLINK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${GWLINK_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GWLINK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(GWLINK_SYSTEM_THREADS_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-win32-threads)
