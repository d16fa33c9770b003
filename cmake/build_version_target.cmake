# The target `kassora_version`: links the generated kassora_build_version.h
# (see build_version.cmake) into whatever needs the build's version, and has
# it written before they compile.
set(kassora_version_dir ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${kassora_version_dir})
add_custom_target(kassora_version_file
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DRELEASE=${PROJECT_VERSION}
          -DOUT_DIR=${kassora_version_dir} -P ${PROJECT_SOURCE_DIR}/cmake/build_version.cmake
  BYPRODUCTS ${kassora_version_dir}/kassora_build_version.h ${kassora_version_dir}/kassora_build_version.txt
  COMMENT "Build version"
  VERBATIM)
add_library(kassora_version INTERFACE)
target_include_directories(kassora_version INTERFACE ${kassora_version_dir})
add_dependencies(kassora_version kassora_version_file)
