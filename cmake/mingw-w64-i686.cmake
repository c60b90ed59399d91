# Cross-builds the 32-bit Windows binaries. They are built and inspected here, never run: running them
# would need 32-bit Wine, which breaks the 64-bit one on these machines.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GWLINK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
