# A program that seeds one fault of each kind into code of ours, each a ctest test that passes
# only when the sanitizer build reports it: what cmake/SanitizeIgnore.txt leaves unchecked must
# not reach our code. The faults sit where a library and a program share inline and template
# code (the linker keeps one copy of it), in a lambda of ours that a standard-library template
# calls, and in the program's own code, which sits in a tests/ folder as test code does.
function(kestrel_sanitizer_check)
  set(dir ${PROJECT_SOURCE_DIR}/cmake/sanitizer_check)
  add_library(kestrel_sanitizer_check_lib STATIC ${dir}/SanitizerCheckLibrary.cpp)
  target_include_directories(kestrel_sanitizer_check_lib PUBLIC ${PROJECT_SOURCE_DIR})
  add_executable(kestrel_sanitizer_check ${dir}/tests/SanitizerCheckMain.cpp)
  target_link_libraries(kestrel_sanitizer_check PRIVATE kestrel_sanitizer_check_lib)
  set(faults
    "heap-overflow|AddressSanitizer: heap-buffer-overflow.*sanitizerCheckReadAt"
    "signed-overflow|SanitizerCheck.h:[0-9]+:[0-9]+: runtime error: signed integer overflow"
    "stack-overflow|AddressSanitizer: stack-buffer-overflow.*sanitizerCheckLibraryFill"
    "vector-overflow|AddressSanitizer: heap-buffer-overflow.*sanitizerCheckLibraryElement"
    "use-after-free|AddressSanitizer: heap-use-after-free.*sanitizerCheckReadAt"
    "overflow-in-lambda|SanitizerCheckLibrary.cpp:[0-9]+:[0-9]+: runtime error: signed integer overflow"
    "leak|LeakSanitizer: detected memory leaks.*sanitizerCheckLibraryLeak"
    "overflow-in-program|SanitizerCheckMain.cpp:[0-9]+:[0-9]+: runtime error: signed integer overflow"
    "stack-overflow-in-program|AddressSanitizer: stack-buffer-overflow.*sanitizerCheckProgramWrite"
    "index-in-program|SanitizerCheckMain.cpp:[0-9]+:[0-9]+: runtime error: index 8 out of bounds")
  foreach(entry IN LISTS faults)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 fault)
    list(GET parts 1 report)
    add_test(NAME sanitizer_check.${fault} COMMAND kestrel_sanitizer_check ${fault})
    set_tests_properties(sanitizer_check.${fault} PROPERTIES PASS_REGULAR_EXPRESSION "${report}" TIMEOUT 60)
  endforeach()
endfunction()
