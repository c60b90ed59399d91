# Install rules and packages. On Linux: three Debian packages (cpack -G DEB, see scripts/package):
#   gwlink             the plug-in and GUtil (private, in /usr/lib/gwlink/lib), gwhost, the default
#                      /etc/gwlink/registry.reg (a conffile), the docs and the Wireshark dissector;
#   gwlink-simulators  rm7000-sim, l4peer, l2route-peer, rm7402-sim;
#   fwflash            the service tool with its desktop entry and icon.
# On Windows (cross-built): one zip per architecture with the DLLs, the programs, an example .reg
# file, the docs as text and the Wireshark dissector.
include(GNUInstallDirs)

set(GWLINK_PACKAGE_MAINTAINER "gwlink maintainers <maintainers@users.noreply.c-seed-981b23c3.example>"
    CACHE STRING "Maintainer named in the packages")

set(_pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg_out})

# Text files for Windows users: the same content with CRLF line ends and a .txt name.
function(_gwlink_windows_text source destination)
  file(READ ${source} _text)
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
  file(WRITE ${destination} "${_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

if(WIN32)
  # Everything in one folder: Windows finds GUtil.dll beside the program and the plug-in.
  set(PORTS_SECTION "")
  set(REG_USAGE "; gwlink reads the system registry and never writes it. Change values here, then import
; the file as an administrator: reg import gwlink-example.reg (for the 32-bit gwlink.dll on a
; 64-bit Windows: %windir%\\SysWOW64\\reg.exe import gwlink-example.reg).")
  configure_file(${_pkg_src}/registry.reg.in ${_pkg_out}/gwlink-example.reg @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS GUtil gwlink RUNTIME DESTINATION . COMPONENT gwlink
          LIBRARY DESTINATION . COMPONENT gwlink
          ARCHIVE DESTINATION lib COMPONENT development EXCLUDE_FROM_ALL)
  install(TARGETS gwhost RUNTIME DESTINATION . COMPONENT gwlink)
  if(TARGET fwflash)
    install(TARGETS fwflash RUNTIME DESTINATION . COMPONENT fwflash)
  endif()
  install(FILES ${_pkg_out}/gwlink-example.reg DESTINATION . COMPONENT gwlink)
  configure_file(${_pkg_src}/windows/README.txt.in ${_pkg_out}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${_pkg_out}/README.txt DESTINATION . COMPONENT gwlink)
  file(GLOB _docs ${CMAKE_SOURCE_DIR}/docs/*.md)
  foreach(_doc ${_docs})
    get_filename_component(_name ${_doc} NAME_WE)
    _gwlink_windows_text(${_doc} ${_pkg_out}/docs/${_name}.txt)
    install(FILES ${_pkg_out}/docs/${_name}.txt DESTINATION docs COMPONENT gwlink)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/docs/fwflash-window.png ${CMAKE_SOURCE_DIR}/docs/fwflash-window-wine.png
          DESTINATION docs COMPONENT gwlink)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/wireshark/gwlink.lua DESTINATION wireshark COMPONENT gwlink)

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_arch win64)
  else()
    set(_arch win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME gwlink)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME gwlink-${PROJECT_VERSION}-${_arch})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
  include(CPack)
  return()
endif()

# ---- Linux: the Debian packages --------------------------------------------------------------

# The plug-in and GUtil are private to gwlink. gwhost lives beside them and finds the plug-in in
# ../lib from its real path, so /usr/bin/gwhost is a link to it. (Flat in /usr/lib/gwlink/, the
# libraries would make CPack's maintainer scripts call ldconfig, which lintian warns about.)
set(_gw_root ${CMAKE_INSTALL_LIBDIR}/gwlink)
if(CMAKE_INSTALL_LIBDIR MATCHES "/")
  set(_gw_root lib/gwlink)  # a multiarch libdir would put gwhost two levels deeper than ../lib
endif()
set_target_properties(GUtil gwlink PROPERTIES INSTALL_RPATH "\$ORIGIN")
set_target_properties(gwhost PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib")
foreach(_program rm7000-sim l4peer l2route-peer rm7402-sim fwflash)
  if(TARGET ${_program})
    set_target_properties(${_program} PROPERTIES INSTALL_RPATH "")
  endif()
endforeach()

install(TARGETS GUtil gwlink LIBRARY DESTINATION ${_gw_root}/lib COMPONENT gwlink
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS gwhost RUNTIME DESTINATION ${_gw_root}/bin COMPONENT gwlink)
file(CREATE_LINK ../${_gw_root}/bin/gwhost ${_pkg_out}/gwhost SYMBOLIC)
install(FILES ${_pkg_out}/gwhost DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gwlink)
install(FILES ${_pkg_src}/debian/gwlink.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME gwlink COMPONENT gwlink)

set(REG_USAGE "; gwlink reads this file and never writes it. Change a value here, or copy the file and point
; GWLINK_REGISTRY (or gwhost --registry) at the copy. Deleting a value leaves its default.")
# One quoted string: the semicolons start comments here.
set(PORTS_SECTION "; Linux: COMn is /dev/ttyS<n-1> unless it is mapped here.
[HKEY_LOCAL_MACHINE\\Software\\${GWLINK_HOST_VENDOR}\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial\\Ports]
;\"COM1\"=\"/dev/ttyUSB0\"
")
configure_file(${_pkg_src}/registry.reg.in ${_pkg_out}/registry.reg @ONLY NEWLINE_STYLE UNIX)
install(FILES ${_pkg_out}/registry.reg DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/gwlink COMPONENT gwlink)
configure_file(${_pkg_src}/debian/gwlink.conffiles.in ${_pkg_out}/gwlink/conffiles @ONLY)

install(FILES ${CMAKE_SOURCE_DIR}/tools/wireshark/gwlink.lua
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gwlink/wireshark COMPONENT gwlink)

# Compressed as Debian wants them: gzip -9 without a time stamp, so a rebuild gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(_gwlink_gzip source destination)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(_dir ${destination} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${source} OUTPUT_FILE ${destination}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(_man_gwlink gwhost)
set(_man_simulators rm7000-sim l4peer l2route-peer rm7402-sim)
set(_man_fwflash fwflash)
set(_docs_gwlink configuration.md core.md gwhost.md packages.md serial.md tcp.md wireshark.md)
set(_docs_simulators)
set(_docs_fwflash fwflash.md fwflash-window.png fwflash-window-wine.png fwflash-window-closing.png
    fwflash-window-closing-wine.png)
set(_package_gwlink gwlink)
set(_package_simulators gwlink-simulators)
set(_package_fwflash fwflash)

# The packages' history; its newest entry must name the version being built.
file(STRINGS ${_pkg_src}/debian/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^gwlink \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version ${PROJECT_VERSION}; "
                      "add an entry for it")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg_src}/debian/changelog)
_gwlink_gzip(${_pkg_src}/debian/changelog ${_pkg_out}/changelog.gz)

foreach(_component gwlink simulators fwflash)
  set(_package ${_package_${_component}})
  foreach(_page ${_man_${_component}})
    _gwlink_gzip(${CMAKE_SOURCE_DIR}/docs/man/${_page}.1 ${_pkg_out}/man/${_page}.1.gz)
    install(FILES ${_pkg_out}/man/${_page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${_component})
  endforeach()
  foreach(_doc ${_docs_${_component}})
    install(FILES ${CMAKE_SOURCE_DIR}/docs/${_doc} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package}
            COMPONENT ${_component})
  endforeach()
  install(FILES ${_pkg_out}/changelog.gz ${_pkg_src}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component})
endforeach()

foreach(_program rm7000-sim l4peer l2route-peer rm7402-sim)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulators)
  endif()
endforeach()
install(FILES ${_pkg_src}/debian/gwlink-simulators.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME gwlink-simulators COMPONENT simulators)
install(TARGETS fwflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fwflash)
install(FILES ${_pkg_src}/fwflash.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT fwflash)
install(FILES ${_pkg_src}/fwflash.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT fwflash)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gwlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${GWLINK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "gwlink developers")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL gwlink simulators fwflash)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${_gw_root}/lib)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GWLINK_PACKAGE_NAME gwlink)
set(CPACK_DEBIAN_GWLINK_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_GWLINK_PACKAGE_CONTROL_EXTRA ${_pkg_out}/gwlink/conffiles)
set(CPACK_DEBIAN_GWLINK_DESCRIPTION
    "gateway driver plug-in for Veltrona RM7000 controllers
gwlink is a communication-driver plug-in for a gateway host. It offers four
device types: RM7000 serial (Level 2 blocks tunnelled in Modbus RTU
function-70 frames over a serial line), Tcp/Ip Template (Level 4),
Tcp/Ip Template (Level 2 routing) and Template (Custom).
.
This package also holds gwhost, a stand-in for the gateway host that lists the
device types and drives a device from the command line, the host's utility
library GUtil, the default settings in /etc/gwlink/registry.reg and a
Wireshark dissector for the TCP devices' traffic.")

set(CPACK_DEBIAN_SIMULATORS_PACKAGE_NAME gwlink-simulators)
set(CPACK_DEBIAN_SIMULATORS_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_SIMULATORS_PACKAGE_SUGGESTS "gwlink, fwflash")
set(CPACK_DEBIAN_SIMULATORS_DESCRIPTION
    "simulated peers for gwlink and fwflash
Programs that play the other side of every link of gwlink and fwflash, for
demonstrations and tests:
 - rm7000-sim: an RM7000 controller on a pseudo-terminal or serial port;
 - l4peer: a Level 4 TCP peer;
 - l2route-peer: a Level 2 routing TCP peer;
 - rm7402-sim: an RM7402 module's version and firmware upload services.
Each can play faults (drop, corrupt, delay, stay silent, close early) with a
seed, so that failures can be reproduced.")

set(CPACK_DEBIAN_FWFLASH_PACKAGE_NAME fwflash)
set(CPACK_DEBIAN_FWFLASH_PACKAGE_SECTION utils)
# The address-cache reset before an upload runs "ip neigh flush all" by default.
set(CPACK_DEBIAN_FWFLASH_PACKAGE_RECOMMENDS iproute2)
set(CPACK_DEBIAN_FWFLASH_DESCRIPTION
    "service tool for the Veltrona RM7402 processor module
fwflash reads the module's firmware version over the network, uploads a new
firmware image and confirms the restart, or writes the image as BOOT.PRG for
an update from an SD card. It has one window and the same operations on the
command line.")

include(CPack)
