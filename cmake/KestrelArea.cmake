# kestrel_area(NAME lib [DEPS libs...] [SYSTEM_LIBS libs...] [TEST_DEPS libs...] [EXCLUDE files...])
# One static library from every .cpp below the area's folder (tests/, fuzz/ and
# tools/ subfolders excluded), and one GoogleTest executable <lib>_tests from tests/*.cpp.
function(kestrel_area)
  cmake_parse_arguments(A "" "NAME" "DEPS;SYSTEM_LIBS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|testdata)/")
  foreach(x IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(srcs)
    add_library(${A_NAME} STATIC ${srcs})
    add_dependencies(${A_NAME} layer_check)
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} ${A_SYSTEM_LIBS} Threads::Threads)
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS} ${A_SYSTEM_LIBS} Threads::Threads)
  endif()
  if(KESTREL_TESTS)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${A_NAME}_tests ${tsrcs})
      if(KESTREL_TEST_PCH AND CMAKE_BUILD_TYPE STREQUAL "Debug")
        # Every test file starts with GoogleTest's headers: parsed once per test program.
        # Debug builds only: with a precompiled header, GCC reports the standard library's
        # own false array-bounds warnings in optimized code.
        target_precompile_headers(${A_NAME}_tests PRIVATE <gtest/gtest.h>)
      endif()
      target_link_libraries(${A_NAME}_tests PRIVATE ${A_NAME} ${A_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      # Fixtures are found from the source tree, whatever path the compiler was given.
      target_compile_definitions(${A_NAME}_tests PRIVATE KESTREL_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
      gtest_discover_tests(${A_NAME}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${A_NAME}."
                           PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()
