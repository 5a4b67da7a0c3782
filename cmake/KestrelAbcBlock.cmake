# kestrel_abc_block(TARGET target NAME name SOURCE file.abs [NAMESPACE ns])
# Assembles SOURCE with abcasm at build time into <name>.cpp and <name>.h (the block's
# bytes and its native method and class tables; see tools/abcasm/README.md) and adds them
# to TARGET. They are generated under the build tree's generated/ folder at the path of
# the calling folder, so code includes the header as "<folder>/<name>.h".
function(kestrel_abc_block)
  cmake_parse_arguments(A "" "TARGET;NAME;SOURCE;NAMESPACE" "" ${ARGN})
  if(NOT A_TARGET OR NOT A_NAME OR NOT A_SOURCE)
    message(FATAL_ERROR "kestrel_abc_block needs TARGET, NAME and SOURCE")
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(gen ${PROJECT_BINARY_DIR}/generated)
  set(out ${gen}/${rel})
  set(extra)
  if(A_NAMESPACE)
    list(APPEND extra --natives-namespace ${A_NAMESPACE})
  endif()
  add_custom_command(
    OUTPUT ${out}/${A_NAME}.cpp ${out}/${A_NAME}.h ${out}/${A_NAME}.abc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND abcasm ${src} -o ${out}/${A_NAME}.abc
            --natives-cpp ${out}/${A_NAME}.cpp --natives-h ${out}/${A_NAME}.h
            --natives-prefix ${A_NAME} --natives-include-as ${rel}/${A_NAME}.h
            --depfile ${out}/${A_NAME}.d ${extra}
    DEPENDS abcasm ${src}
    DEPFILE ${out}/${A_NAME}.d
    COMMENT "Assembling ${rel}/${A_SOURCE}"
    VERBATIM)
  target_sources(${A_TARGET} PRIVATE ${out}/${A_NAME}.cpp ${out}/${A_NAME}.h)
  target_include_directories(${A_TARGET} PUBLIC ${gen})
endfunction()
