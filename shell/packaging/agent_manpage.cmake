# Writes the print agent's manual page: its OPTIONS section is the agent's own
# usage listing, so the page says what the program says.
#   cmake -DAGENT=<kassora-print-agent> -DIN=<page.1.in> -DOUT=<page.1> -P agent_manpage.cmake
execute_process(COMMAND ${AGENT} -h ERROR_VARIABLE usage RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${AGENT} -h failed (${status})")
endif()

# roff: a backslash is \e, a dash \-.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The listing is "  -name [type]" followed by "    \thelp" for each option.
string(REPLACE ";" "\\;" usage "${usage}")
string(REPLACE "\n" ";" lines "${usage}")
set(options "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  -([a-z-]+)( ([a-z]+))?$")
    roff_text("${CMAKE_MATCH_1}" name)
    string(APPEND options ".TP\n.B \\-\\-${name}")
    if(CMAKE_MATCH_3)
      string(APPEND options " \\fI${CMAKE_MATCH_3}\\fR")
    endif()
    string(APPEND options "\n")
  elseif(line MATCHES "^    \t(.*)$")
    roff_text("${CMAKE_MATCH_1}" help)
    string(APPEND options "${help}\n")
  endif()
endforeach()
if(options STREQUAL "")
  message(FATAL_ERROR "no options in the usage listing of ${AGENT}")
endif()
string(REGEX REPLACE "\n$" "" KASSORA_AGENT_OPTIONS "${options}")
configure_file(${IN} ${OUT} @ONLY)
