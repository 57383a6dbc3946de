if(MVI_SANITIZE)
  string(REPLACE ";" "," _mvi_san "${MVI_SANITIZE}")
  add_compile_options(-fsanitize=${_mvi_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_mvi_san})
endif()

if(MVI_BUILD_FUZZ)
  # Every library gets the fuzzers' coverage instrumentation; the fuzz targets add libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
