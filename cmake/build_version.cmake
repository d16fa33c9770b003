# The build's version: the release (project version) and, in a git checkout,
# "+gitN" with N the number of commits, so every build of a new commit has a
# version above the last one (Debian compares 1.0.1+git12 < 1.0.1+git13) and a
# package of other programs never shares a version with the one before.
# Outside git (a source tarball) it is the release alone.
#
# Run by the build (cmake -P) rather than at configure time, so a commit made
# after configuring still changes the version; the header is rewritten only
# when the version changes.
#
#   cmake -DSOURCE_DIR=... -DRELEASE=1.0.1 -DOUT_DIR=... -P build_version.cmake
#   OUT_DIR/kassora_build_version.h  #define KASSORA_BUILD_VERSION "1.0.1+git12"
#   OUT_DIR/kassora_build_version.txt  the same text alone (read by CPack)

set(version ${RELEASE})
find_program(git_program git)
if(git_program)
  execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND count MATCHES "^[0-9]+$")
    set(version "${RELEASE}+git${count}")
  endif()
endif()

set(header "// Written by the build (cmake/build_version.cmake).\n#pragma once\n#define KASSORA_BUILD_VERSION \"${version}\"\n")
set(header_file ${OUT_DIR}/kassora_build_version.h)
if(EXISTS ${header_file})
  file(READ ${header_file} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL header OR NOT EXISTS ${OUT_DIR}/kassora_build_version.txt)
  file(WRITE ${header_file} "${header}")
  file(WRITE ${OUT_DIR}/kassora_build_version.txt "${version}")
endif()
