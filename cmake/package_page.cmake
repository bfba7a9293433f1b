# trevane_package_page(TARGET DIR [FALLBACK DIR]): compiles every file under DIR, brotli-compressed,
# into TARGET as its packaged_assets() table. DIR is globbed at configure time and again whenever
# its list of files changes; when DIR has no index.html, FALLBACK is packaged instead.
function(trevane_package_page target dir)
  cmake_parse_arguments(P "" "FALLBACK" "" ${ARGN})
  # Watch the folder's parent too, so a page built after configuring is picked up.
  get_filename_component(_parent "${dir}" DIRECTORY)
  file(GLOB _watch LIST_DIRECTORIES true CONFIGURE_DEPENDS "${_parent}/*")
  if(NOT EXISTS "${dir}/index.html" AND P_FALLBACK)
    set(dir "${P_FALLBACK}")
  endif()
  file(GLOB_RECURSE _files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dir}/*")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_packaged_assets.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND trevane-pack-assets "${_out}" "${dir}" ${_files}
    DEPENDS trevane-pack-assets ${_files}
    COMMENT "Packaging the page for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
