# kestrel_unity_groups(): compiles the sources of every library and program below the top
# folder as unity files of about 12 to 24 sources each (the sanitizer build, KESTREL_UNITY_BUILD).
# Under the sanitizers a source's cost is mostly code generation for the inline and template
# code it uses, which a unity file generates once for all its sources.
# A source's group is a hash of its path, taken modulo a power of two that grows with the
# target: a new file joins one group and never moves the others, and when the count doubles
# every group splits in two. Two sources only come to share a file when one of them is new, so
# a clash of file-local names shows in the build of whoever adds the file.
# A group of 24 cost about a tenth (libraries) to a fifth (test programs) less to compile than
# its two halves (README, "CI time"); an edited source recompiles up to about 24.
set(KESTREL_UNITY_SOURCES_PER_FILE 24 CACHE STRING "Most sources per unity file on average")
# A test program listed keeps groups of half that (none is now): for sources in the two halves of
# a larger group whose file-local names would clash or silently overload one another, until those
# are shared in a header or renamed.
set(KESTREL_UNITY_TEST_SOURCES_PER_FILE 24 CACHE STRING "Most sources per unity file of a test program on average")
set(KESTREL_UNITY_SMALL_TEST_GROUPS)

# Sources compiled on their own: their file-local names (or a local enum, or a helper that
# overloads one of a header) clash with another source of their target, or a program of the
# build puts its own definitions in their place (the MP3 and AAC decoders' and the video codecs'
# memory, which their fuzz targets take from malloc), or a header's names meet another source's
# using-directive (the engine's audio decode test beside the video tests). Paths from the top folder; a path ending
# in / stands for the sources of that folder. Sharing a helper that several sources copied, or renaming one that differs,
# takes a file off the list.
set(KESTREL_UNITY_ALONE
  kestrel/media/codecs/AacMemory.cpp
  kestrel/media/codecs/MP3Memory.cpp
  kestrel/media/tests/EngineAudioDecodeTest.cpp
  kestrel/media/yuv/CodecMemory.cpp
  kestrel/media/vp6/VP6Memory.cpp
  kestrel/platform/mac/tests/EngineRequestsTest.cpp
  kestrel/render/tests/BitmapDataTest.cpp
  kestrel/render/tests/BlendModeTest.cpp
  kestrel/render/tests/CanvasPixelsTest.cpp
  kestrel/render/tests/ShapeParserTest.cpp
  kestrel/render/tests/Transform3DTest.cpp
  tools/swfshot/tests/ScriptBitmapTest.cpp
  vm/exec/tests/VerifierTest.cpp
)
# The window tests that include the X11 headers (those that reach DesktopSession.h): the headers'
# macros such as Bool and None break other sources, so these share one unity file of their own,
# where each one's headers come after the first one's X11 headers (the first by name may put
# headers that clash with them ahead of its own).
set(KESTREL_UNITY_X11
  kestrel/platform/mac/tests/AttachedStageVideoTest.cpp
  kestrel/platform/mac/tests/ClipboardTest.cpp
  kestrel/platform/mac/tests/ColorCorrectionTest.cpp
  kestrel/platform/mac/tests/FSCommandsTest.cpp
  kestrel/platform/mac/tests/InputTest.cpp
  kestrel/platform/mac/tests/MacClipboardTest.cpp
  kestrel/platform/mac/tests/ModalDialogsTest.cpp
  kestrel/platform/mac/tests/PrivateDisplay.cpp
  kestrel/platform/mac/tests/ScreenCaptureTest.cpp
  kestrel/platform/mac/tests/TextInputTest.cpp
  kestrel/platform/mac/tests/WindowedPlayerTest.cpp
  kestrel/platform/mac/tests/WindowedStage3DTest.cpp
)

function(kestrel_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(srcs ${target} SOURCES)
  set(mine)
  foreach(s IN LISTS srcs)
    if(NOT s MATCHES "\\.(cpp|c)$")
      continue()
    endif()
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    if(rel MATCHES "^\\.\\./")
      continue()
    endif()
    list(APPEND mine ${abs})
  endforeach()
  list(LENGTH mine count)
  if(count LESS 2)
    return()
  endif()
  set(most ${KESTREL_UNITY_SOURCES_PER_FILE})
  if(type STREQUAL "EXECUTABLE" AND target MATCHES "_tests$")
    set(most ${KESTREL_UNITY_TEST_SOURCES_PER_FILE})
    if(target IN_LIST KESTREL_UNITY_SMALL_TEST_GROUPS)
      math(EXPR most "${most} / 2")
    endif()
  endif()
  set(groups 1)
  while(groups LESS 1024)
    math(EXPR per "${count} / ${groups}")
    if(per LESS_EQUAL most)
      break()
    endif()
    math(EXPR groups "${groups} * 2")
  endwhile()
  # Sources that stay alone still count, so that taking one off the list moves no other.
  foreach(abs IN LISTS mine)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    get_filename_component(folder ${rel} DIRECTORY)
    if(rel IN_LIST KESTREL_UNITY_ALONE OR "${folder}/" IN_LIST KESTREL_UNITY_ALONE)
      continue()
    endif()
    if(rel IN_LIST KESTREL_UNITY_X11)
      set_source_files_properties(${abs} DIRECTORY ${dir} PROPERTIES UNITY_GROUP x11)
      continue()
    endif()
    string(MD5 h ${rel})
    string(SUBSTRING ${h} 0 6 h)
    math(EXPR g "0x${h} % ${groups}")
    set_source_files_properties(${abs} DIRECTORY ${dir} PROPERTIES UNITY_GROUP u${g})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

function(kestrel_unity_groups)
  kestrel_all_targets(targets)
  foreach(t IN LISTS targets)
    kestrel_unity_target(${t})
  endforeach()
endfunction()
