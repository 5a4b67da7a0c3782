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

# The script machine's libraries are instrumented only in a build without tests (the fuzz
# build, scripts/fuzz_build.sh): its stack-overflow tests count on the room an overflow error
# is built in, which the instrumentation's larger frames use up.
set(KESTREL_FUZZ_COVERED_WITHOUT_TESTS vm_exec vm_builtins)

# Called once every target exists: instruments the covered libraries, each once.
function(kestrel_fuzz_coverage)
  get_property(libs GLOBAL PROPERTY KESTREL_FUZZ_COVERED)
  list(REMOVE_DUPLICATES libs)
  foreach(lib IN LISTS libs)
    if(KESTREL_TESTS AND lib IN_LIST KESTREL_FUZZ_COVERED_WITHOUT_TESTS)
      continue()
    endif()
    set_property(TARGET ${lib} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()

# kestrel_fuzz_smoke(NAME name TARGET target MAX_LEN n [SECONDS s] [CORPUS folder] SEEDER command...)
#   the ctest case that runs the target s seconds (15 unless given) on its corpus folder (in the
#   build folder unless given), which the seeder's command (given the folder) writes first when
#   missing (scripts/fuzz_run.sh)
function(kestrel_fuzz_smoke)
  if(NOT KESTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;TARGET;SECONDS;MAX_LEN;CORPUS" "SEEDER" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 15)
  endif()
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${F_TARGET}_corpus)
  endif()
  add_test(NAME ${F_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz_run.sh ${F_SECONDS} ${F_MAX_LEN} ${F_CORPUS}
                   $<TARGET_FILE:${F_TARGET}> ${F_SEEDER})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600)
endfunction()
