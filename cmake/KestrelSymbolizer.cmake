# The sanitizer build's reports name functions only through llvm-symbolizer; without it they
# show bare addresses and warn on standard error. The one of the compiler's own LLVM is taken
# (Debian: /usr/lib/llvm-N/bin, package llvm-N), else the first on the PATH, and every program
# of the build is pointed at it (cmake/symbolizer/SymbolizerOption.cpp).
function(kestrel_symbolizer)
  get_filename_component(compiler "${CMAKE_CXX_COMPILER}" REALPATH)
  get_filename_component(compiler_dir "${compiler}" DIRECTORY)
  string(REGEX MATCH "^[0-9]+" major "${CMAKE_CXX_COMPILER_VERSION}")
  set(names llvm-symbolizer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    find_program(KESTREL_SYMBOLIZER NAMES llvm-symbolizer PATHS "${compiler_dir}" NO_DEFAULT_PATH)
    list(PREPEND names llvm-symbolizer-${major})
  endif()
  find_program(KESTREL_SYMBOLIZER NAMES ${names})
  if(NOT KESTREL_SYMBOLIZER)
    message(FATAL_ERROR "The sanitizer build needs llvm-symbolizer (Debian: llvm-${major}; scripts/setup.sh installs it)")
  endif()
  add_library(kestrel_symbolizer_option OBJECT ${PROJECT_SOURCE_DIR}/cmake/symbolizer/SymbolizerOption.cpp)
  target_compile_definitions(kestrel_symbolizer_option PRIVATE KESTREL_SYMBOLIZER="${KESTREL_SYMBOLIZER}")
  link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:kestrel_symbolizer_option>)
endfunction()
