// The part of OpenVINO's C interface that the worker calls, declared here
// from the published C API reference: the library is found at run time and
// opened with dlopen, so no OpenVINO header or library is needed to build.
// Only what the worker uses is declared; every object type stays opaque.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Status codes of every ov_* call that can fail; 0 is success.
typedef enum {
  OK = 0,
  GENERAL_ERROR = -1,
  NOT_IMPLEMENTED = -2,
  NETWORK_NOT_LOADED = -3,
  PARAMETER_MISMATCH = -4,
  NOT_FOUND = -5,
  OUT_OF_BOUNDS = -6,
  UNEXPECTED = -7,
  REQUEST_BUSY = -8,
  RESULT_NOT_READY = -9,
  NOT_ALLOCATED = -10,
  INFER_NOT_STARTED = -11,
  NETWORK_NOT_READ = -12,
  INFER_CANCELLED = -13,
  INVALID_C_PARAM = -14,
  UNKNOWN_C_ERROR = -15,
  NOT_IMPLEMENT_C_METHOD = -16,
  UNKNOW_EXCEPTION = -17,
} ov_status_e;

// Element types, in the interface's order; the worker uses 32-bit floats.
typedef enum {
  OV_ELEMENT_UNDEFINED = 0,
  OV_ELEMENT_DYNAMIC,
  OV_ELEMENT_BOOLEAN,
  OV_ELEMENT_BF16,
  OV_ELEMENT_F16,
  OV_ELEMENT_F32,
} ov_element_type_e;

typedef struct ov_core ov_core_t;
typedef struct ov_model ov_model_t;
typedef struct ov_compiled_model ov_compiled_model_t;
typedef struct ov_infer_request ov_infer_request_t;
typedef struct ov_tensor ov_tensor_t;

typedef struct {
  const char* buildNumber;
  const char* description;
} ov_version_t;

typedef struct {
  const char* device_name;
  ov_version_t version;
} ov_core_version_t;

typedef struct {
  ov_core_version_t* versions;
  size_t size;
} ov_core_version_list_t;

typedef struct {
  char** devices;
  size_t size;
} ov_available_devices_t;

typedef struct {
  int64_t rank;
  int64_t* dims;
} ov_shape_t;

typedef struct {
  int64_t min;
  int64_t max;
} ov_dimension_t;

typedef ov_dimension_t ov_rank_t;

typedef struct {
  ov_rank_t rank;
  ov_dimension_t* dims;
} ov_partial_shape_t;

// The signatures, one alias each, so that the binding and the stand-in used
// by the tests are checked against the same declarations.
using ov_get_openvino_version_fn = ov_status_e (*)(ov_version_t*);
using ov_version_free_fn = void (*)(ov_version_t*);
using ov_core_create_fn = ov_status_e (*)(ov_core_t**);
using ov_core_free_fn = void (*)(ov_core_t*);
using ov_core_get_available_devices_fn = ov_status_e (*)(const ov_core_t*, ov_available_devices_t*);
using ov_available_devices_free_fn = void (*)(ov_available_devices_t*);
using ov_core_get_versions_by_device_name_fn = ov_status_e (*)(const ov_core_t*, const char*, ov_core_version_list_t*);
using ov_core_versions_free_fn = void (*)(ov_core_version_list_t*);
// Variadic: key and value texts in pairs after the device name.
using ov_core_set_property_fn = ov_status_e (*)(const ov_core_t*, const char*, ...);
using ov_core_read_model_fn = ov_status_e (*)(const ov_core_t*, const char*, const char*, ov_model_t**);
using ov_model_is_dynamic_fn = bool (*)(const ov_model_t*);
using ov_partial_shape_create_static_fn = ov_status_e (*)(int64_t, const int64_t*, ov_partial_shape_t*);
// The shape goes by value.
using ov_model_reshape_single_input_fn = ov_status_e (*)(const ov_model_t*, ov_partial_shape_t);
using ov_partial_shape_free_fn = void (*)(ov_partial_shape_t*);
// Variadic: the number of property texts, the result, then the texts.
using ov_core_compile_model_fn = ov_status_e (*)(const ov_core_t*, const ov_model_t*, const char*, size_t,
                                                 ov_compiled_model_t**, ...);
using ov_compiled_model_get_property_fn = ov_status_e (*)(const ov_compiled_model_t*, const char*, char**);
using ov_compiled_model_create_infer_request_fn = ov_status_e (*)(const ov_compiled_model_t*, ov_infer_request_t**);
using ov_model_free_fn = void (*)(ov_model_t*);
using ov_compiled_model_free_fn = void (*)(ov_compiled_model_t*);
using ov_infer_request_free_fn = void (*)(ov_infer_request_t*);
using ov_get_last_err_msg_fn = const char* (*)();
using ov_free_fn = void (*)(const char*);
using ov_shape_create_fn = ov_status_e (*)(int64_t, const int64_t*, ov_shape_t*);
using ov_shape_free_fn = ov_status_e (*)(ov_shape_t*);
// The shape goes by value.
using ov_tensor_create_fn = ov_status_e (*)(ov_element_type_e, ov_shape_t, ov_tensor_t**);
using ov_tensor_data_fn = ov_status_e (*)(const ov_tensor_t*, void**);
using ov_tensor_get_byte_size_fn = ov_status_e (*)(const ov_tensor_t*, size_t*);
using ov_tensor_free_fn = void (*)(ov_tensor_t*);
using ov_infer_request_set_input_tensor_fn = ov_status_e (*)(ov_infer_request_t*, const ov_tensor_t*);
using ov_infer_request_infer_fn = ov_status_e (*)(ov_infer_request_t*);
using ov_infer_request_get_output_tensor_fn = ov_status_e (*)(const ov_infer_request_t*, ov_tensor_t**);

}  // extern "C"

// Every function above, in one list: the binding resolves each by name, and
// a library that lacks one is refused.
#define OSTREL_OPENVINO_FUNCTIONS(X)        \
  X(ov_get_openvino_version)                \
  X(ov_version_free)                        \
  X(ov_core_create)                         \
  X(ov_core_free)                           \
  X(ov_core_get_available_devices)          \
  X(ov_available_devices_free)              \
  X(ov_core_get_versions_by_device_name)    \
  X(ov_core_versions_free)                  \
  X(ov_core_set_property)                   \
  X(ov_core_read_model)                     \
  X(ov_model_is_dynamic)                    \
  X(ov_partial_shape_create_static)         \
  X(ov_model_reshape_single_input)          \
  X(ov_partial_shape_free)                  \
  X(ov_core_compile_model)                  \
  X(ov_compiled_model_get_property)         \
  X(ov_compiled_model_create_infer_request) \
  X(ov_model_free)                          \
  X(ov_compiled_model_free)                 \
  X(ov_infer_request_free)                  \
  X(ov_get_last_err_msg)                    \
  X(ov_free)                                \
  X(ov_shape_create)                        \
  X(ov_shape_free)                          \
  X(ov_tensor_create)                       \
  X(ov_tensor_data)                         \
  X(ov_tensor_get_byte_size)                \
  X(ov_tensor_free)                         \
  X(ov_infer_request_set_input_tensor)      \
  X(ov_infer_request_infer)                 \
  X(ov_infer_request_get_output_tensor)
