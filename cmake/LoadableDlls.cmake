# DLLs that a host loads and frees again, any number of times in one process.
#
# The posix-threads mingw-w64 run-time links winpthreads into every binary that unwinds (libgcc's
# unwinder takes its locks through pthread_once): winpthreads takes a thread-local-storage slot,
# two handles and some memory at every load and never gives them back, so a 32-bit host ran out of
# TLS slots after about a thousand loads of gwlink.dll. The win32-threads run-time takes the
# system's own locks instead, and the plug-in's code needs no C++ thread library (its threads,
# locks and events are the system's: plugin/platform/win32). So where the toolchain names a
# launcher for that compiler, these DLLs are compiled and linked with it; the tests, which use
# std::thread, and the programs keep the posix-threads compiler. Each DLL also gets the pieces in
# plugin/platform/win32/module, which give back what that run-time still keeps for the module's
# life (its memory for exceptions, each thread's exception state, the unwinder's semaphore), and a
# link map (<dll>.map beside it), from which tests/windows/check_binaries.py tells what the
# run-time brought.
#
#   gwlink_loadable_dll(TARGET)   TARGET: a SHARED library, or an OBJECT library linked into one
function(gwlink_loadable_dll target)
  if(NOT GWLINK_SYSTEM_THREADS_LAUNCHER)
    return()
  endif()
  set(compile ${GWLINK_SYSTEM_THREADS_LAUNCHER})
  if(CCACHE_PROGRAM)
    list(APPEND compile ${CCACHE_PROGRAM})
  endif()
  set_target_properties(${target} PROPERTIES C_COMPILER_LAUNCHER "${compile}" CXX_COMPILER_LAUNCHER "${compile}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES C_LINKER_LAUNCHER ${GWLINK_SYSTEM_THREADS_LAUNCHER}
                                               CXX_LINKER_LAUNCHER ${GWLINK_SYSTEM_THREADS_LAUNCHER})
    target_link_options(${target} PRIVATE "-Wl,-Map=$<TARGET_FILE:${target}>.map")
    file(GLOB module_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/platform/win32/module/*.cpp)
    target_sources(${target} PRIVATE ${module_sources})
  endif()
endfunction()
