# kestrel_area(NAME lib [DEPS libs...] [SYSTEM_LIBS libs...] [TEST_DEPS libs...] [EXCLUDE files...]
#              [TESTS_SHARDS n] [TESTS_ALONE cases...])
# One static library from every .cpp below the area's folder (tests/, fuzz/ and
# tools/ subfolders, and sub-folders that are areas of their own, excluded), and one
# GoogleTest executable <lib>_tests from tests/*.cpp (TESTS_SHARDS and TESTS_ALONE: see
# kestrel_test_program).
function(kestrel_area)
  cmake_parse_arguments(A "" "NAME;TESTS_SHARDS" "DEPS;SYSTEM_LIBS;TEST_DEPS;EXCLUDE;TESTS_ALONE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|testdata)/")
  # A subfolder with a CMakeLists.txt of its own is an area of its own.
  file(GLOB_RECURSE subareas CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sub IN LISTS subareas)
    get_filename_component(subdir ${sub} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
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
      target_link_libraries(${A_NAME}_tests PRIVATE ${A_NAME} ${A_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      # Fixtures are found from the source tree, whatever path the compiler was given.
      target_compile_definitions(${A_NAME}_tests PRIVATE KESTREL_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
      kestrel_test_program(TARGET ${A_NAME}_tests PREFIX "${A_NAME}." TIMEOUT 600 SHARDS ${A_TESTS_SHARDS}
                           ALONE ${A_TESTS_ALONE})
    endif()
  endif()
endfunction()

# kestrel_all_targets(out): every target defined in the tree, folder by folder from the top.
function(kestrel_all_targets out)
  set(all)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
