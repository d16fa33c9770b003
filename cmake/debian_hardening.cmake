# Debian's hardening flags for every target (the programs, their tests and
# tools), as the package's own build gets them from dpkg-buildflags: stack
# protector, fortified libc calls, format checks, RELRO with BIND_NOW, PIE.
# Both programs parse what servers, printers and files send them.
# Optimisation and debug info stay with the build type; a Debug build asks
# for no optimisation (noopt), which leaves out _FORTIFY_SOURCE as Debian does.
# Sanitizer builds (KASSORA_SANITIZE) and the fuzz build leave it out: the
# sanitizers check the same calls themselves and do not mix with fortify.
option(KASSORA_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" ON)
set(KASSORA_HARDENED OFF)
if(NOT KASSORA_HARDENING OR NOT KASSORA_SANITIZE STREQUAL "" OR APPLE)
  return()
endif()

find_program(KASSORA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KASSORA_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags missing: install dpkg-dev (scripts/install-deps.sh), "
                      "or configure with -DKASSORA_HARDENING=OFF to build without Debian's hardening")
endif()

set(build_options "")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(build_options noopt)
endif()

# Prints one kind of flags, as a list, without -O* and -g.
function(kassora_dpkg_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
      "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
      "DEB_BUILD_OPTIONS=${build_options}"
      ${KASSORA_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

kassora_dpkg_buildflags(CPPFLAGS cppflags)
kassora_dpkg_buildflags(CFLAGS cflags)
kassora_dpkg_buildflags(CXXFLAGS cxxflags)
kassora_dpkg_buildflags(LDFLAGS ldflags)
add_compile_options(${cppflags} "$<$<COMPILE_LANGUAGE:C>:${cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
add_link_options(${ldflags})
# PIE whatever the compiler's default (Debian's gcc makes it; clang 14 does not).
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(KASSORA_HARDENED ON)
message(STATUS "Hardening (dpkg-buildflags): ${cppflags} ${cxxflags} ${ldflags}")
