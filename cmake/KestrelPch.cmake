# kestrel_precompiled_headers(): in the sanitizer build every library and program of ours
# compiles with a precompiled header of the standard library; the virtual machine's areas, the
# display list's and the script API's add their most included headers of ours; test programs
# take GoogleTest's headers first. Parsing those headers and instantiating their templates was
# a third to half of a unity file's compile (README, "CI time"). One header serves each tier and
# build flavour, so it is compiled a few times in all, not once per target.
#
# A precompiled header only looks down: base, gc, host and core (and the areas not named below)
# see only the standard library from it. The optimized gcc builds take none, so a source that
# leans on the precompiled header for an include it lacks still fails there.
set(KESTREL_PCH_STD
  <algorithm> <array> <atomic> <bit> <cerrno> <chrono> <climits> <cmath> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <functional> <limits> <map> <memory> <mutex> <new>
  <optional> <string> <string_view> <thread> <unordered_map> <unordered_set> <utility> <vector>)
set(KESTREL_PCH_VM
  gc/GC.h gc/GCHeap.h vm/core/Atom.h vm/core/AvmCore.h vm/core/Toplevel.h vm/core/Traits.h
  vm/core/ClassClosure.h vm/core/MethodEnv.h vm/core/ScriptObject.h vm/core/VTable.h
  vm/builtins/String.h vm/builtins/ArrayObject.h vm/exec/Multiname.h vm/exec/PoolObject.h
  vm/exec/MethodInfo.h)
set(KESTREL_PCH_PLAYER
  kestrel/platform/host/Canvas.h kestrel/swf/CharacterDef.h kestrel/swf/ScriptPlayer.h
  kestrel/render/SObject.h kestrel/render/DisplayList.h kestrel/render/bitmap/PixelBuffer.h
  kestrel/text/field/EditText.h)
# Folders (from the top) whose targets take the tier's headers after the standard library's.
set(KESTREL_PCH_VM_AREAS vm/ kestrel/api/)
set(KESTREL_PCH_PLAYER_AREAS kestrel/render/ kestrel/avm1/ kestrel/text/ kestrel/api/ tools/swfshot/)

# One precompiled header: an object library of an empty source, named by its tiers. FUZZ for
# the libraries that carry the fuzzer's coverage (a precompiled header must be built with the
# same sanitizers as its users); TEST for test programs (GoogleTest's headers first).
function(kestrel_pch_target name)
  cmake_parse_arguments(P "FUZZ;TEST" "" "TIERS" ${ARGN})
  set(headers)
  if(P_TEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  list(APPEND headers ${KESTREL_PCH_STD})
  foreach(tier IN LISTS P_TIERS)
    string(TOUPPER ${tier} tier)
    foreach(h IN LISTS KESTREL_PCH_${tier})
      list(APPEND headers "${PROJECT_SOURCE_DIR}/${h}")
    endforeach()
  endforeach()
  # CMake gives a regenerated cmake_pch.hxx the time of one of its headers, so a changed list
  # alone left the precompiled header as it was, and every source then failed on it ("has been
  # modified since the precompiled header was built"). The header is made to depend on a file
  # holding the list, rewritten only when the list changes.
  set(list_file ${PROJECT_BINARY_DIR}/${name}_headers.txt)
  string(REPLACE ";" "\n" listed "${headers}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${listed}\n")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${name}.cpp CONTENT "")
  add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(P_TEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  endif()
  if(P_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  # clang records each header's time in the precompiled header and refuses it once a header's
  # time changed: one restored from the compiler cache after a checkout touched our headers.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
  set_source_files_properties(${PROJECT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.cxx
                              TARGET_DIRECTORY ${name} PROPERTIES OBJECT_DEPENDS ${list_file})
endfunction()

function(kestrel_pch_for target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR target MATCHES "^kestrel_pch_")
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  # The sanitizers' own check program stays as plain as the code it stands for.
  if(rel STREQUAL "" OR rel MATCHES "^\\.\\./")
    return()
  endif()
  set(args)
  set(name kestrel_pch)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(links MATCHES "GTest::gtest")
    list(APPEND args TEST)
    string(APPEND name _test)
  endif()
  set(tiers)
  foreach(tier vm player)
    string(TOUPPER ${tier} upper)
    foreach(area IN LISTS KESTREL_PCH_${upper}_AREAS)
      string(FIND "${rel}/" "${area}" at)
      if(at EQUAL 0 AND NOT tier IN_LIST tiers)
        list(APPEND tiers ${tier})
        string(APPEND name _${tier})
      endif()
    endforeach()
  endforeach()
  if(NOT tiers)
    string(APPEND name _std)
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options MATCHES "-fsanitize=fuzzer-no-link")
    list(APPEND args FUZZ)
    string(APPEND name _fuzz)
  elseif(options MATCHES "-fsanitize=fuzzer")
    return()  # a fuzz target's one or two sources
  endif()
  if(NOT TARGET ${name})
    kestrel_pch_target(${name} ${args} TIERS ${tiers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${name})
endfunction()

function(kestrel_precompiled_headers)
  kestrel_all_targets(targets)
  foreach(t IN LISTS targets)
    kestrel_pch_for(${t})
  endforeach()
endfunction()
