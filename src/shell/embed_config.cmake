# Reads the configuration data (config/, icons/) at configure time into a generated source file,
# so the program carries it compiled in and reads nothing at run time. Editing a data file
# re-runs the configuration.

function(trevane_read_json out_var file)
  file(READ ${file} _text)
  string(JSON _type ERROR_VARIABLE _error TYPE "${_text}")
  if(_error)
    message(FATAL_ERROR "${file} is not valid JSON: ${_error}")
  endif()
  string(FIND "${_text}" ")trevane_data" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the embedding delimiter")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(${out_var} "${_text}" PARENT_SCOPE)
endfunction()

function(trevane_embed_config output)
  set(_root ${PROJECT_SOURCE_DIR})
  trevane_read_json(TREVANE_APP_JSON ${_root}/config/app.json)
  trevane_read_json(TREVANE_CAPABILITY_JSON ${_root}/config/capabilities/main.json)
  trevane_read_json(TREVANE_PERMISSIONS_JSON ${_root}/config/permissions.json)

  string(JSON _icon GET "${TREVANE_APP_JSON}" windowIcon)
  set(_icon_file ${_root}/${_icon})
  file(SIZE ${_icon_file} _icon_size)
  if(NOT _icon_size EQUAL 4096)
    message(FATAL_ERROR "${_icon_file} must hold 32x32 RGBA pixels (4096 bytes), not ${_icon_size}")
  endif()
  file(READ ${_icon_file} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," TREVANE_WINDOW_ICON_BYTES "${_hex}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_icon_file})

  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/config_data.cpp.in ${output} @ONLY)
endfunction()
