# ostrel_tiny_orientation_models(<target>): generates the stand-in
# orientation models at build time (tests/support/make_tiny_orientation_model.py)
# and embeds them into <target>. The program finds libonnxruntime.so.1 the
# way ostrel does, beside itself: ostrel_beside_program(<target>) puts it
# beside build/ostrel. tests/support/tiny_orientation_models.h declares the
# bytes.
function(ostrel_tiny_orientation_models target)
  set(script ${CMAKE_SOURCE_DIR}/tests/support/make_tiny_orientation_model.py)
  foreach(variant standard int64 three)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/tiny_orientation_${variant}.onnx)
    add_custom_command(OUTPUT ${out}
      COMMAND python3 ${script} ${out} ${variant}
      DEPENDS ${script} ${CMAKE_SOURCE_DIR}/tests/support/protobuf_bytes.py
      COMMENT "Generating the tiny orientation model (${variant})")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target}_tiny_models DEPENDS ${outputs})
  add_dependencies(${target} ${target}_tiny_models ostrel_onnxruntime_library)
  # Embedded as ostrel_embed does, with the assembly in this folder: several
  # programs carry the same symbols.
  foreach(variant standard int64 three)
    set(EMBED_SYMBOL ostrel_tiny_orientation_${variant})
    set(EMBED_FILE ${CMAKE_CURRENT_BINARY_DIR}/tiny_orientation_${variant}.onnx)
    set(asm ${CMAKE_CURRENT_BINARY_DIR}/${target}_tiny_orientation_${variant}.S)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/embed.S.in ${asm} @ONLY)
    set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${EMBED_FILE})
    target_sources(${target} PRIVATE ${asm})
  endforeach()
endfunction()

function(ostrel_beside_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
