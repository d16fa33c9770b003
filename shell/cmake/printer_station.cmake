# The print agent beside the shell and the install layout. Included by
# shell/CMakeLists.txt after the executables.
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
