# Under Wine every process start costs a Wine start-up, and listing a program's tests would cost one
# more at build time: each Windows test program runs as one test, all its cases in one process.
# The tests run through CMAKE_CROSSCOMPILING_EMULATOR (scripts/wine-run in the win64 toolchain,
# scripts/wine32-run in the win32 one); a build without one only builds and inspects its programs.
function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "TEST_PREFIX;TEST_SUFFIX;DISCOVERY_TIMEOUT;DISCOVERY_MODE;WORKING_DIRECTORY"
                        "EXTRA_ARGS;PROPERTIES;TEST_LIST" ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(name ${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX})
  add_test(NAME ${name} COMMAND ${target} ${arg_EXTRA_ARGS})
  # Status 77: the emulator said this machine cannot run the build's programs at all (32-bit
  # programs on a kernel that refuses them); the test counts as skipped, with the reason shown.
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  if(arg_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
