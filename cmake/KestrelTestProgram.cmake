# kestrel_test_program(TARGET name PREFIX prefix TIMEOUT seconds [SHARDS n] [ALONE patterns...]
#                      [ENV VAR=value...])
# Registers a GoogleTest program with ctest. With KESTREL_TEST_SHARDS at 0 every case is a
# ctest test of its own, run in its own process (what `ctest -R Case` wants). With N > 0 the
# program runs as N shards (GoogleTest's own sharding), the cases of a shard sharing one
# process: starting a sanitizer-built program and booting its world once per case cost about
# six times the tests' own work. SHARDS gives a program of slow cases more shards than
# KESTREL_TEST_SHARDS, so that the shards still finish together with the others. ALONE names
# the cases (GoogleTest filter patterns, Suite.Case or Suite.*) that still run one to a
# process beside the shards: those that depend on what a process reads only once, and those
# whose libraries keep working for a case after it ended. ENV runs the program under those
# variables; with it a program may be registered again under another PREFIX (its shards are
# then named after the prefix).
set(KESTREL_TEST_SHARDS 0 CACHE STRING "0: one ctest test per case; N: each test program in N shards")

function(kestrel_test_program)
  cmake_parse_arguments(T "" "TARGET;PREFIX;TIMEOUT;SHARDS" "ALONE;ENV" ${ARGN})
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(KESTREL_TEST_SHARDS GREATER 0)
    set(shards ${KESTREL_TEST_SHARDS})
    if(T_SHARDS)
      set(shards ${T_SHARDS})
    endif()
    set(filter "")
    if(T_ALONE)
      list(JOIN T_ALONE ":" alone)
      set(filter "--gtest_filter=-${alone}")
    endif()
    math(EXPR last "${shards} - 1")
    # Every shard may hold the slowest cases, and the slower machine runs them side by side.
    math(EXPR timeout "${T_TIMEOUT} * 3")
    set(base "${T_TARGET}")
    set(env_tail "")
    if(T_ENV)
      string(JOIN ";" env_tail "" ${T_ENV})
      string(REGEX REPLACE "\\.$" "" base "${T_PREFIX}")
    endif()
    foreach(i RANGE ${last})
      set(name "${base}.shard${i}")
      add_test(NAME ${name} COMMAND ${T_TARGET} ${filter} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}${env_tail}")
    endforeach()
    if(T_ALONE)
      gtest_discover_tests(${T_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}"
                           TEST_FILTER "${alone}" PROPERTIES ${props})
    endif()
  else()
    gtest_discover_tests(${T_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}"
                         PROPERTIES ${props})
  endif()
endfunction()
