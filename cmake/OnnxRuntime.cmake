# ONNX Runtime is never linked: the program opens libonnxruntime.so.1 at run
# time from beside itself or from ../lib/ostrel. deps/onnxruntime.sh fetches
# the library; the build copies it beside build/ostrel.
#
#   OSTREL_ONNXRUNTIME_LIBRARY   the library to ship (a packaging step can
#                                install the same file into lib/ostrel)
#   ostrel_onnxruntime_library   the target that puts the copy beside the
#                                program (build/libonnxruntime.so.1)
#   OSTREL_MODELS_DIR            a folder holding orientation.onnx, which is
#                                then embedded; without it the program has
#                                no orientation model and shows no suggestion
set(OSTREL_ONNXRUNTIME_VERSION 1.30.0)
set(OSTREL_ONNXRUNTIME_LIBRARY
    ${CMAKE_SOURCE_DIR}/.deps/onnxruntime-${OSTREL_ONNXRUNTIME_VERSION}/libonnxruntime.so.1
    CACHE FILEPATH "libonnxruntime.so.1 that the program loads at run time")
set(OSTREL_MODELS_DIR "" CACHE PATH "Folder with orientation.onnx to embed (empty: no orientation model)")

if(NOT EXISTS ${OSTREL_ONNXRUNTIME_LIBRARY})
  # A plain `cmake` without `make deps` still gets the library.
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/deps/onnxruntime.sh RESULT_VARIABLE fetched)
  if(NOT EXISTS ${OSTREL_ONNXRUNTIME_LIBRARY})
    message(WARNING "ONNX Runtime is missing (${OSTREL_ONNXRUNTIME_LIBRARY}); "
                    "the program runs without orientation suggestions and its ONNX tests fail")
  endif()
endif()

set(OSTREL_ONNXRUNTIME_BESIDE ${CMAKE_BINARY_DIR}/libonnxruntime.so.1)
if(EXISTS ${OSTREL_ONNXRUNTIME_LIBRARY})
  add_custom_command(OUTPUT ${OSTREL_ONNXRUNTIME_BESIDE}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OSTREL_ONNXRUNTIME_LIBRARY} ${OSTREL_ONNXRUNTIME_BESIDE}
    DEPENDS ${OSTREL_ONNXRUNTIME_LIBRARY}
    COMMENT "Copying libonnxruntime.so.1 beside the program")
  add_custom_target(ostrel_onnxruntime_library DEPENDS ${OSTREL_ONNXRUNTIME_BESIDE})
else()
  add_custom_target(ostrel_onnxruntime_library)
endif()
