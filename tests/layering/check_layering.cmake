# Fails when a source file includes across the layering: dependencies point inward (shell ->
# commands -> media/storage/api -> platform; the file server beside the command table), so that
# every command body builds and runs in a plain test process without the window's toolkit.
#   cmake -DSOURCE_DIR=<repo>/src -P check_layering.cmake
cmake_minimum_required(VERSION 3.25)
cmake_path(ABSOLUTE_PATH SOURCE_DIR NORMALIZE)

# Nothing below src/shell includes from it; the folders below the command table include only
# what is listed for them: platform at the bottom, then json, app (the shared state and its
# generated settings), then the command bodies, which do not use each other. The file server
# (files and previews for the page) uses the media and storage pieces and no command.
set(_below_shell app api commands file_server json media platform storage)
set(_only_platform platform)
set(_only_json json platform)
set(_only_app app platform trevane)
set(_only_api api app json platform)
set(_only_media media app json platform)
set(_only_storage storage app json platform)
set(_only_file_server file_server app json media platform storage)
# The preprocessor takes a directive after any leading blanks, and between '#' and its name.
set(_include "^[ \t]*#[ \t]*include[ \t]*")
# GTK, GDK, WebKitGTK and its JavaScript engine live in src/shell only; the HTTP server library
# also in src/file_server.
set(_toolkit_pattern "${_include}<(gtk|gdk|webkit|webkit2|jsc|libsoup)[-/0-9.]*/")
set(_server_pattern "${_include}<libsoup[-/0-9.]*/")

set(_faults "")
foreach(_folder ${_below_shell})
  file(GLOB_RECURSE _files ${SOURCE_DIR}/${_folder}/*.cpp ${SOURCE_DIR}/${_folder}/*.hpp
       ${SOURCE_DIR}/${_folder}/*.h ${SOURCE_DIR}/${_folder}/*.in)
  foreach(_file ${_files})
    file(STRINGS ${_file} _includes REGEX "${_include}")
    file(RELATIVE_PATH _name ${SOURCE_DIR} ${_file})
    get_filename_component(_here ${_file} DIRECTORY)
    foreach(_line ${_includes})
      if(_line MATCHES "${_toolkit_pattern}" AND NOT (_folder STREQUAL "file_server"
                                                     AND _line MATCHES "${_server_pattern}"))
        string(APPEND _faults "  ${_name}: ${_line} (the toolkit belongs to src/shell)\n")
      endif()
      # A quoted path with a folder in it: "./" and "../" climb from the including file's folder,
      # any other names a folder of src. The first folder below src that it lands in is the one
      # used (a path that leaves src is named as it is).
      if(_line MATCHES "${_include}\"([^\"]*/[^\"]*)\"")
        set(_path ${CMAKE_MATCH_1})
        if(_path MATCHES "^\\.\\.?/")
          cmake_path(ABSOLUTE_PATH _path BASE_DIRECTORY ${_here} NORMALIZE)
          file(RELATIVE_PATH _path ${SOURCE_DIR} ${_path})
        endif()
        string(REGEX MATCH "^(\\.\\./)*[^/]*" _used "${_path}")
        set(_wrong FALSE)
        if(DEFINED _only_${_folder})
          if(NOT _used IN_LIST _only_${_folder})
            set(_wrong TRUE)
          endif()
        elseif(_used STREQUAL "shell")
          set(_wrong TRUE)
        endif()
        if(_wrong)
          string(APPEND _faults "  ${_name}: ${_line} (${_folder} must not depend on ${_used})\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  message(FATAL_ERROR "Includes against the layering:\n${_faults}")
endif()
