# libFuzzer targets built from the build's own libraries (KESTREL_FUZZ_TARGETS: clang, with the
# sanitizers). The libraries whose code a target explores are compiled with the fuzzer's
# coverage instrumentation, so the sanitizer test build compiles each source once for its tests
# and its fuzz targets alike; the smoke tests only link and run. The layers below (base, gc,
# host, core) stay without it: their tests count on what a frame leaves on the stack, which the
# instrumentation changes (the collector's conservative scan finds copies it spills).
#
# kestrel_fuzz_target(name SOURCES files... LIBS libs... COVERED libs... [DEFINES defs...])
#   a fuzz target: libFuzzer's main, the sanitizers and the given libraries, the COVERED ones
#   instrumented
function(kestrel_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;COVERED;DEFINES" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_definitions(${name} PRIVATE ${F_DEFINES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KESTREL_FUZZ_COVERED ${F_COVERED})
endfunction()

# Called once every target exists: instruments the covered libraries, each once.
function(kestrel_fuzz_coverage)
  get_property(libs GLOBAL PROPERTY KESTREL_FUZZ_COVERED)
  list(REMOVE_DUPLICATES libs)
  foreach(lib IN LISTS libs)
    set_property(TARGET ${lib} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()

# kestrel_fuzz_smoke(test target max_len corpus seeder [seeder arguments...])
#   a ctest test (with KESTREL_TESTS) that runs the fuzz target 15 s on the corpus folder, which
#   the seeder writes when it is missing (scripts/fuzz_run.sh)
function(kestrel_fuzz_smoke test target max_len corpus seeder)
  if(KESTREL_TESTS)
    add_test(NAME ${test} COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz_run.sh 15 ${max_len} ${corpus}
                                  $<TARGET_FILE:${target}> ${seeder} ${ARGN})
    set_tests_properties(${test} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
