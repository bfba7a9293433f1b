# Runs check_layering.cmake on a one-file source tree per case and compares its verdict: the
# fault it names, or a pass when none is expected.
#   cmake -DCHECK=<check_layering.cmake> -DWORK_DIR=<scratch folder> -P check_layering_cases.cmake
cmake_minimum_required(VERSION 3.25)

# file | its one line | the fault's reason, or "-" when the line is within the layering
set(_cases
    "media/a.cpp|#include \"../shell/window.hpp\"|media must not depend on shell"
    "commands/a.cpp|#include \"../shell/window.hpp\"|commands must not depend on shell"
    "media/deep/a.cpp|#include \"../../shell/window.hpp\"|media must not depend on shell"
    "media/a.cpp|#include \"../platform/../shell/window.hpp\"|media must not depend on shell"
    "storage/a.cpp|#include \"../../tests/helper.hpp\"|storage must not depend on ../tests"
    "media/a.cpp|  #include \"shell/window.hpp\"|media must not depend on shell"
    "storage/a.hpp|\t# include \"api/client.hpp\"|storage must not depend on api"
    "app/a.cpp|  #include <gtk/gtk.h>|the toolkit belongs to src/shell"
    "media/deep/a.cpp|#include \"../probe.hpp\"|-"
    "media/a.cpp|#include \"./probe.hpp\"|-"
    "media/a.cpp|  #include \"../app/app_state.hpp\"|-"
    "api/fal/a.cpp|#include \"../kling/client.hpp\"|-"
    "shell/a.cpp|#include \"../media/probe.hpp\"|-"
    "file_server/a.cpp|#include <libsoup/soup.h>|-"
    "file_server/a.cpp|#include \"media/probe.hpp\"|-"
    "file_server/a.cpp|#include <gtk/gtk.h>|the toolkit belongs to src/shell"
    "file_server/a.cpp|#include \"commands/dispatch.hpp\"|file_server must not depend on commands"
    "file_server/a.cpp|#include \"shell/window.hpp\"|file_server must not depend on shell"
    "media/a.cpp|#include <libsoup/soup.h>|the toolkit belongs to src/shell"
    "shell/a.cpp|#include \"../file_server/local_file_server.hpp\"|-")

set(_failures "")
foreach(_case ${_cases})
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _file)
  list(GET _parts 1 _line)
  list(GET _parts 2 _reason)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(WRITE ${WORK_DIR}/src/${_file} "${_line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR}/src -P ${CHECK}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(_result EQUAL 0)
    set(_output "a pass")
  endif()
  if(_reason STREQUAL "-")
    if(NOT _result EQUAL 0)
      string(APPEND _failures "${_file}: ${_line}\n  expected a pass, got: ${_output}\n")
    endif()
  else()
    string(FIND "${_output}" "${_file}: ${_line} (${_reason})" _at)
    if(_result EQUAL 0 OR _at EQUAL -1)
      string(APPEND _failures "${_file}: ${_line}\n  expected (${_reason}), got: ${_output}\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

if(_failures)
  message(FATAL_ERROR "The layering check judged these wrongly:\n${_failures}")
endif()
