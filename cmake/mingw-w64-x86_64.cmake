# Cross-builds the 64-bit Windows binaries; they run here under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GWLINK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
