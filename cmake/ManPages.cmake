# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the manual pages from the built murmo's help, at build time:
#   cmake -DMURMO=path/to/murmo -DHELP2MAN=path/to/help2man -DOUT=folder -P ManPages.cmake
# murmo.1 from `murmo --help`; murmo-NAME.1 from `murmo NAME --help` for each NAME in the
# "Commands:" list of the help (lines "  NAME ...", the description after two spaces or
# on the lines below). Pages of commands that are gone are removed.

cmake_minimum_required(VERSION 3.25)

foreach(var MURMO HELP2MAN OUT)
  if(NOT ${var})
    message(FATAL_ERROR "ManPages.cmake needs -D${var}=...")
  endif()
endforeach()

set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{MURMO_HOME} ${OUT}/home)
execute_process(COMMAND ${MURMO} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "murmo --help failed (${status})")
endif()

# The commands and the first line of each one's description, in the order of the help.
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(commands)
set(in_commands FALSE)
set(summary "")
foreach(line IN LISTS lines)
  if(line STREQUAL "Commands:")
    set(in_commands TRUE)
  elseif(line STREQUAL "")
    set(in_commands FALSE)
  elseif(in_commands AND line MATCHES "^  ([a-z][a-z0-9-]*)( [^ ]+)*$")
    # A form alone on its line: the description follows below.
    set(name ${CMAKE_MATCH_1})
    if(NOT name IN_LIST commands)
      list(APPEND commands ${name})
      set(pending_${name} TRUE)
    endif()
  elseif(in_commands AND line MATCHES "^  ([a-z][a-z0-9-]*)[^ ]*( [^ ]+)*  +([^ ].*)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name IN_LIST commands)
      list(APPEND commands ${name})
      set(summary_${name} "${CMAKE_MATCH_3}")
    endif()
  elseif(in_commands AND line MATCHES "^   +([^ ].*)$" AND commands)
    list(GET commands -1 last)
    if(pending_${last})
      set(summary_${last} "${CMAKE_MATCH_1}")
      set(pending_${last} FALSE)
    endif()
  elseif(NOT in_commands AND summary STREQUAL "" AND NOT line MATCHES "^Usage:")
    set(summary "${line}")
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "murmo --help lists no commands")
endif()

file(MAKE_DIRECTORY ${OUT})
file(GLOB old_pages ${OUT}/murmo-*.1)
if(old_pages)
  file(REMOVE ${old_pages})
endif()

# Every page points to the others.
set(see_also "murmo(1)")
foreach(name IN LISTS commands)
  string(APPEND see_also ", murmo-${name}(1)")
endforeach()
file(WRITE ${OUT}/see-also.h2m "[SEE ALSO]\n${see_also}\n")

# help2man wants a lower-case description without the end stop.
string(REGEX REPLACE "\\.$" "" summary "${summary}")
string(TOLOWER "${summary}" summary)
function(write_page page name help_option)
  execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --source=Murmo
      --name=${name} --help-option=${help_option} --version-option=--version
      --include=${OUT}/see-also.h2m --output=${OUT}/${page}.1 ${MURMO}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man for ${page} failed: ${errors}")
  endif()
  # help2man names the page after the program; a command's page is murmo-NAME.
  if(NOT page STREQUAL "murmo")
    file(READ ${OUT}/${page}.1 text)
    string(TOUPPER "${page}" title)
    string(REGEX REPLACE "\n\\.TH MURMO " "\n.TH ${title} " text "${text}")
    string(REGEX REPLACE "\n\\.SH NAME\nmurmo " "\n.SH NAME\n${page} " text "${text}")
    file(WRITE ${OUT}/${page}.1 "${text}")
  endif()
endfunction()

write_page(murmo "${summary}" "--help")
foreach(name IN LISTS commands)
  write_page(murmo-${name} "${summary_${name}}" "${name} --help")
endforeach()
