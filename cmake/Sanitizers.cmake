if(MVI_SANITIZE)
  string(REPLACE ";" "," _mvi_san "${MVI_SANITIZE}")
  add_compile_options(-fsanitize=${_mvi_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation hides initialisations from g++'s flow analysis (std::function inside
    # std::regex, for one): its maybe-uninitialized warnings are false there.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${_mvi_san})
endif()

if(MVI_BUILD_FUZZ)
  # Every library gets the fuzzers' coverage instrumentation; the fuzz targets add libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if("thread" IN_LIST MVI_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio fences its handler memory; TSan cannot model fences, g++ warns about each one. The
  # scheduler's own locks carry the ordering TSan checks.
  add_compile_options(-Wno-tsan)
endif()
