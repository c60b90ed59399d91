# A cross build finds no GoogleTest for its target system: build Debian's GoogleTest sources
# (package googletest) with the cross compiler, under the names find_package(GTest) gives.
set(GWLINK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${GWLINK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${GWLINK_GOOGLETEST_SOURCE}: run scripts/setup "
                      "(Debian package googletest), or set GWLINK_GOOGLETEST_SOURCE.")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GWLINK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Our warning flags are for our code; GoogleTest keeps its own.
foreach(target gtest gtest_main gmock gmock_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
endforeach()
