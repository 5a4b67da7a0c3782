# kestrel_test_program(TARGET name PREFIX prefix TIMEOUT seconds [ONE_CASE_PER_PROCESS])
# Registers a GoogleTest program with ctest. With KESTREL_TEST_SHARDS at 0 every case is a
# ctest test of its own, run in its own process (what `ctest -R Case` wants). With N > 0 the
# program runs as N shards (GoogleTest's own sharding), the cases of a shard sharing one
# process: starting a sanitizer-built program and booting its world once per case cost about
# six times the tests' own work. Programs whose cases change process-wide state (an X server,
# the toolkit, the environment) keep one case per process either way.
set(KESTREL_TEST_SHARDS 0 CACHE STRING "0: one ctest test per case; N: each test program in N shards")

function(kestrel_test_program)
  cmake_parse_arguments(T "ONE_CASE_PER_PROCESS" "TARGET;PREFIX;TIMEOUT" "" ${ARGN})
  if(KESTREL_TEST_SHARDS GREATER 0 AND NOT T_ONE_CASE_PER_PROCESS)
    math(EXPR last "${KESTREL_TEST_SHARDS} - 1")
    foreach(i RANGE ${last})
      set(name "${T_TARGET}.shard${i}")
      add_test(NAME ${name} COMMAND ${T_TARGET} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      # Every shard may hold the slowest cases, and the slower machine runs them side by side.
      math(EXPR timeout "${T_TIMEOUT} * 3")
      set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${KESTREL_TEST_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    gtest_discover_tests(${T_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}"
                         PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
