# The Linux install layout and the Debian package. Included by
# printer_station.cmake.
#
#   <prefix>/lib/kassora/{Kassora, kassora-print-agent}  the shell finds the agent beside itself
#   <prefix>/bin/kassora                                  the launcher
#   <prefix>/bin/kassora-print-agent                      a link to the agent, for use by hand
#   <prefix>/share/applications, metainfo, icons/hicolor, man/man1, doc/tillwise
#   /usr/lib/systemd/user/in.orvane.printagent.service  the agent's start at login (package only)
#
# `cpack -G DEB` in the build folder makes tillwise_VERSION_ARCH.deb from this layout.

include(GNUInstallDirs)
# A program folder of its own, as Debian keeps private programs: not the
# multiarch library folder.
set(kassora_program_dir lib/kassora)
set(kassora_package_dir ${CMAKE_CURRENT_BINARY_DIR}/package)

install(TARGETS Kassora RUNTIME DESTINATION ${kassora_program_dir})
if(TARGET kassora-print-agent)
  install(TARGETS kassora-print-agent RUNTIME DESTINATION ${kassora_program_dir})
  file(MAKE_DIRECTORY ${kassora_package_dir}/bin)
  file(CREATE_LINK ../${kassora_program_dir}/kassora-print-agent ${kassora_package_dir}/bin/kassora-print-agent SYMBOLIC)
  install(FILES ${kassora_package_dir}/bin/kassora-print-agent DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET kassora-print-agent)
  # The agent's start-at-login unit, where systemd finds the units packages
  # ship; only for /usr (the package), as its ExecStart names
  # /usr/lib/kassora. --install-startup enables it for each user, so removing
  # the package removes what starts at login.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
           FILES \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/in.orvane.printagent.service\")
    endif()")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/kassora.in ${kassora_package_dir}/bin/kassora @ONLY)
install(PROGRAMS ${kassora_package_dir}/bin/kassora DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/in.orvane.kassora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/in.orvane.kassora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME in.orvane.kassora.png)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME in.orvane.kassora.svg)

# Manual pages and the changelog, compressed the way Debian wants them
# (gzip -n: no name or time stamp, so the bytes depend on the text alone).
set(kassora_doc_files
    ${kassora_package_dir}/kassora.1.gz ${kassora_package_dir}/changelog.gz)
add_custom_command(
  OUTPUT ${kassora_package_dir}/kassora.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/kassora.1 ${kassora_package_dir}/kassora.1
  COMMAND gzip -n -9 -f ${kassora_package_dir}/kassora.1
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/kassora.1
  VERBATIM)
add_custom_command(
  OUTPUT ${kassora_package_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog ${kassora_package_dir}/changelog
  COMMAND gzip -n -9 -f ${kassora_package_dir}/changelog
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
if(TARGET kassora-print-agent)
  # Its options come from the agent's own usage listing.
  list(APPEND kassora_doc_files ${kassora_package_dir}/kassora-print-agent.1.gz)
  add_custom_command(
    OUTPUT ${kassora_package_dir}/kassora-print-agent.1.gz
    COMMAND ${CMAKE_COMMAND} -DAGENT=$<TARGET_FILE:kassora-print-agent>
            -DIN=${CMAKE_CURRENT_SOURCE_DIR}/packaging/kassora-print-agent.1.in
            -DOUT=${kassora_package_dir}/kassora-print-agent.1 -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/agent_manpage.cmake
    COMMAND gzip -n -9 -f ${kassora_package_dir}/kassora-print-agent.1
    DEPENDS kassora-print-agent ${CMAKE_CURRENT_SOURCE_DIR}/packaging/kassora-print-agent.1.in
            ${CMAKE_CURRENT_SOURCE_DIR}/packaging/agent_manpage.cmake
    VERBATIM)
endif()
add_custom_target(kassora_package_files ALL DEPENDS ${kassora_doc_files})
list(FILTER kassora_doc_files EXCLUDE REGEX "changelog")
install(FILES ${kassora_doc_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${kassora_package_dir}/changelog.gz ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tillwise)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tillwise)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The build's version (1.0.1+gitN), read when the package is made.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack_version.cmake.in ${kassora_package_dir}/cpack_version.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${kassora_package_dir}/cpack_version.cmake)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_CONTACT "Orvane <support@orvane.in>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop app for shop billing and receipt printing")
# CPack puts the summary first and indents these lines; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tillwise is the desktop app of the Tillwise billing and point-of-sale service
for shops. It shows the shop's Tillwise account in a window of its own, copes
with a lost network and saves downloaded reports.

Its print agent, kassora-print-agent, makes the PC a print station: invoices
made at the till print on the shop's receipt printers, on the network or
through CUPS, and keep printing in the background after login.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tillwise.in/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the programs the agent and the shell run.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client, systemd, libproxy1v5, fonts-noto-core | fonts-deva, hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
