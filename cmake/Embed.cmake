# sh_embed_file(<target> <input> <function>): compiles the bytes of <input> into <target>, where the
# function std::string_view sh::<function>() returns them. The source is generated again when <input> changes.
set(SH_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(sh_embed_file target input function)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DFUNCTION=${function} -P ${SH_EMBED_SCRIPT}
    DEPENDS ${input} ${SH_EMBED_SCRIPT}
    COMMENT "Embedding ${input}")
  # The target may be declared in another folder; a target of its own carries the rule to it.
  add_custom_target(${function}_source DEPENDS ${output})
  add_dependencies(${target} ${function}_source)
  target_sources(${target} PRIVATE ${output})
endfunction()
