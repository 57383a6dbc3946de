# What the program reports of its own sources (panic texts, the code paths of events and spans,
# debug information) names them from the source root, not from the folder of the checkout that
# built it. ccache, with the checkout as its base folder, hands the compiler paths relative to
# the build folder, so that form is mapped too. ccache hashes only the new side of a map, so a
# checkout in another folder still hits the results of this one.
function(mvi_source_paths_from_root root)
  get_filename_component(_root "${root}" ABSOLUTE)
  file(RELATIVE_PATH _from_build "${CMAKE_BINARY_DIR}" "${_root}")
  string(REGEX REPLACE "/$" "" _from_build "${_from_build}")
  add_compile_options("-ffile-prefix-map=${_root}/=")
  if(_from_build)
    add_compile_options("-ffile-prefix-map=${_from_build}/=")
  endif()
endfunction()
