# The print agent beside the shell, the install layout, and the printer-station
# integration tests. Included by shell/CMakeLists.txt after the executables.
#
# The shell looks for the agent in its resource folder: in a build or install
# folder that is the executable's own folder, in a macOS bundle
# Tillwise.app/Contents/Resources.

if(TARGET kassora-print-agent)
  add_custom_target(kassora_agent_beside_shell ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kassora-print-agent>
            $<TARGET_FILE_DIR:Kassora>/kassora-print-agent
    COMMENT "Copying the print agent beside the shell"
    VERBATIM)
  add_dependencies(kassora_agent_beside_shell kassora-print-agent)
  add_dependencies(Kassora kassora_agent_beside_shell)
  add_dependencies(Kassora-loopback kassora_agent_beside_shell)
endif()

# Installing takes what the build made; say so plainly when it has not been built.
set(kassora_installed_programs "$<TARGET_FILE:Kassora>")
if(TARGET kassora-print-agent)
  list(APPEND kassora_installed_programs "$<TARGET_FILE:kassora-print-agent>")
endif()
install(CODE "
  foreach(program ${kassora_installed_programs})
    if(NOT EXISTS \"\${program}\")
      message(FATAL_ERROR \"Not built yet: \${program}\\nBuild everything first: cmake --build ${CMAKE_BINARY_DIR}\")
    endif()
  endforeach()")

if(APPLE)
  # Tillwise.app/Contents/{MacOS/Kassora, Resources/kassora-print-agent, Resources/icon.icns, Info.plist}
  set(kassora_bundle Tillwise.app/Contents)
  install(TARGETS Kassora RUNTIME DESTINATION ${kassora_bundle}/MacOS)
  if(TARGET kassora-print-agent)
    install(TARGETS kassora-print-agent RUNTIME DESTINATION ${kassora_bundle}/Resources)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.icns DESTINATION ${kassora_bundle}/Resources)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/Info.plist DESTINATION ${kassora_bundle})
else()
  include(${CMAKE_CURRENT_SOURCE_DIR}/cmake/linux_install.cmake)
endif()

# The runner and the commands against the real agent, the stand-in server and
# the virtual printer.
file(GLOB shell_integration_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_itest.cc)
if(BUILD_TESTING AND shell_integration_tests AND TARGET kassora-print-agent
   AND EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_executable(shell_integration_tests ${shell_integration_tests})
  # The stand-in server's address is known only at run time: the tests give it
  # to the loopback settings in the environment.
  target_link_libraries(shell_integration_tests PRIVATE kassora_core kassora_settings_loopback GTest::gtest_main
                        GTest::gmock)
  target_compile_definitions(shell_integration_tests PRIVATE
    KASSORA_AGENT_BIN="$<TARGET_FILE:kassora-print-agent>"
    KASSORA_STANDIN_BIN="$<TARGET_FILE:kassora-standin-server>"
    KASSORA_PRINTER_BIN="$<TARGET_FILE:kassora-virtual-printer>")
  add_dependencies(shell_integration_tests kassora-print-agent kassora-standin-server kassora-virtual-printer)
  kassora_add_gtest(shell_integration_tests integration)
endif()

# The printer page's GUI test drives the page through a probe built on the
# shell's own code; the probe sits beside the shell, where the agent is.
if(BUILD_TESTING AND TARGET kassora-print-agent AND EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_executable(kassora_printer_probe tests/probe/printer_probe.cc)
  target_link_libraries(kassora_printer_probe PRIVATE kassora_shell kassora_settings_loopback)
  add_dependencies(kassora_printer_probe kassora_agent_beside_shell)
  set_property(SOURCE tests/printer_page_gui_test.cc APPEND PROPERTY COMPILE_DEFINITIONS
    KASSORA_PRINTER_PROBE_BIN="$<TARGET_FILE:kassora_printer_probe>"
    KASSORA_AGENT_DIR="$<TARGET_FILE_DIR:kassora_printer_probe>"
    KASSORA_STANDIN_BIN="$<TARGET_FILE:kassora-standin-server>"
    KASSORA_PRINTER_BIN="$<TARGET_FILE:kassora-virtual-printer>")
  # The GUI test binary is defined after this file is read.
  function(kassora_printer_gui_deps)
    if(TARGET shell_gui_tests)
      add_dependencies(shell_gui_tests kassora_printer_probe kassora-standin-server kassora-virtual-printer)
    endif()
  endfunction()
  cmake_language(DEFER CALL kassora_printer_gui_deps)
endif()

# The install layout, and the installed shell started as a new user would.
if(BUILD_TESTING AND NOT APPLE AND TARGET kassora-print-agent)
  add_test(NAME shell_install_layout
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packaging/install_check.sh cmake ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:Kassora-loopback>)
  set_tests_properties(shell_install_layout PROPERTIES LABELS gui TIMEOUT 300)
  # The Debian package, made, checked and unpacked into a scratch root.
  add_test(NAME shell_debian_package
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packaging/install_check.sh deb ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:Kassora-loopback>)
  set_tests_properties(shell_debian_package PROPERTIES LABELS package TIMEOUT 600)
endif()
