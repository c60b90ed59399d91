# Cross-builds the 32-bit Windows binaries; they run here under 32-bit Wine, which lives in a
# Debian root of its own (scripts/i686-root): installed on the machine itself it would break the
# 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GWLINK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine32-run)
