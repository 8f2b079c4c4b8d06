# ostrel_tiny_orientation_models(<target>): generates the stand-in
# orientation models at build time (tests/support/make_tiny_orientation_model.py)
# and embeds them into <target>, a test program that must sit beside
# build/ostrel so that it finds libonnxruntime.so.1 there the way the program
# does. tests/support/tiny_orientation_models.h declares the bytes.
function(ostrel_tiny_orientation_models target)
  set(script ${CMAKE_SOURCE_DIR}/tests/support/make_tiny_orientation_model.py)
  foreach(variant standard int64 three)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/tiny_orientation_${variant}.onnx)
    add_custom_command(OUTPUT ${out}
      COMMAND python3 ${script} ${out} ${variant}
      DEPENDS ${script}
      COMMENT "Generating the tiny orientation model (${variant})")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target}_tiny_models DEPENDS ${outputs})
  add_dependencies(${target} ${target}_tiny_models ostrel_onnxruntime_library)
  foreach(variant standard int64 three)
    ostrel_embed(${target} ostrel_tiny_orientation_${variant} ${CMAKE_CURRENT_BINARY_DIR}/tiny_orientation_${variant}.onnx)
  endforeach()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
