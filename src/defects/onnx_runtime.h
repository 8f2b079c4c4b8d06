// ONNX Runtime, opened at run time and never linked. The program carries no
// header of the library: the few entry points it calls are declared here as
// slots of the library's function table, numbered from 0 as version 1.30
// lays them out, and checked against that library by the tests. Unused slots
// are kept as placeholders so that the used ones sit at their offsets.
//
// The library is looked for beside the program and then in ../lib/ostrel
// next to it, never on the loader's default path, and must say it is 1.30.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ostrel::defects::ort {

// Opaque objects of the library.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct RunOptions;
struct Value;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;

inline constexpr uint32_t api_version = 30;
inline constexpr const char* version_prefix = "1.30.";
inline constexpr const char* library_name = "libonnxruntime.so.1";

// The library's enumerations, as plain numbers.
inline constexpr int logging_level_warning = 2;
inline constexpr int graph_optimization_all = 99;
inline constexpr int element_type_float = 1;
inline constexpr int element_type_int64 = 7;
inline constexpr int arena_allocator = 1;
inline constexpr int mem_type_default = 0;

using Unused = void (*)();

struct Api {
  Status* (*CreateStatus)(int code, const char* message);                  // 0
  int (*GetErrorCode)(const Status* status);                               // 1
  const char* (*GetErrorMessage)(const Status* status);                    // 2
  Status* (*CreateEnv)(int logging_level, const char* log_id, Env** out);  // 3
  Unused unused_4_7[4];
  Status* (*CreateSessionFromArray)(const Env* env, const void* model, size_t model_bytes,
                                    const SessionOptions* options, Session** out);  // 8
  Status* (*Run)(Session* session, const RunOptions* run_options, const char* const* input_names,
                 const Value* const* inputs, size_t input_count, const char* const* output_names, size_t output_count,
                 Value** outputs);                        // 9
  Status* (*CreateSessionOptions)(SessionOptions** out);  // 10
  Unused unused_11_22[12];
  Status* (*SetSessionGraphOptimizationLevel)(SessionOptions* options, int level);  // 23
  Status* (*SetIntraOpNumThreads)(SessionOptions* options, int threads);            // 24
  Unused unused_25_48[24];
  Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo* info, void* data, size_t data_bytes, const int64_t* shape,
                                            size_t shape_length, int element_type,
                                            Value** out);  // 49
  Unused unused_50;
  Status* (*GetTensorMutableData)(Value* value, void** out);  // 51
  Unused unused_52_59[8];
  Status* (*GetTensorElementType)(const TensorTypeAndShapeInfo* info, int* out);               // 60
  Status* (*GetDimensionsCount)(const TensorTypeAndShapeInfo* info, size_t* out);              // 61
  Status* (*GetDimensions)(const TensorTypeAndShapeInfo* info, int64_t* dims, size_t length);  // 62
  Unused unused_63;
  Status* (*GetTensorShapeElementCount)(const TensorTypeAndShapeInfo* info, size_t* out);  // 64
  Status* (*GetTensorTypeAndShape)(const Value* value, TensorTypeAndShapeInfo** out);      // 65
  Unused unused_66_68[3];
  Status* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, MemoryInfo** out);  // 69
  Unused unused_70_91[22];
  void (*ReleaseEnv)(Env* env);                 // 92
  void (*ReleaseStatus)(Status* status);        // 93
  void (*ReleaseMemoryInfo)(MemoryInfo* info);  // 94
  void (*ReleaseSession)(Session* session);     // 95
  void (*ReleaseValue)(Value* value);           // 96
  Unused unused_97_98[2];
  void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo* info);  // 99
  void (*ReleaseSessionOptions)(SessionOptions* options);               // 100
};

struct ApiBase {
  const Api* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

#define OSTREL_ORT_SLOT(field, n) static_assert(offsetof(Api, field) == (n) * sizeof(void*), #field)
OSTREL_ORT_SLOT(GetErrorMessage, 2);
OSTREL_ORT_SLOT(CreateEnv, 3);
OSTREL_ORT_SLOT(CreateSessionFromArray, 8);
OSTREL_ORT_SLOT(CreateSessionOptions, 10);
OSTREL_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
OSTREL_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
OSTREL_ORT_SLOT(GetTensorMutableData, 51);
OSTREL_ORT_SLOT(GetTensorElementType, 60);
OSTREL_ORT_SLOT(GetTensorShapeElementCount, 64);
OSTREL_ORT_SLOT(GetTensorTypeAndShape, 65);
OSTREL_ORT_SLOT(CreateCpuMemoryInfo, 69);
OSTREL_ORT_SLOT(ReleaseEnv, 92);
OSTREL_ORT_SLOT(ReleaseValue, 96);
OSTREL_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
OSTREL_ORT_SLOT(ReleaseSessionOptions, 100);
#undef OSTREL_ORT_SLOT

// An opened library; it stays loaded until the process ends.
struct Runtime {
  const Api* api = nullptr;
  std::string version;
  std::filesystem::path path;
};

// The folders the library is looked for in: the program's own folder, then
// ../lib/ostrel relative to it.
std::vector<std::filesystem::path> library_folders();

// Opens the library from the first of `folders` that holds it. Errors: "ORT
// init: libonnxruntime.so.1 was not found beside the program or in
// ../lib/ostrel", or the loader's or the version check's sentence.
Result<Runtime> open_runtime(std::span<const std::filesystem::path> folders);

// The process's library, opened from library_folders() on first use; the
// outcome is kept for the run.
Result<const Runtime*> runtime();

// The process-wide environment, created once under a lock by the first
// caller that succeeds; later callers share it. Errors carry "ORT init: ".
Result<Env*> shared_env();

// How many times shared_env() has created an environment in this process.
uint64_t env_creations();

// The message of a status, releasing it; empty for success (a null status).
std::string take_status_message(const Api& api, Status* status);

}  // namespace ostrel::defects::ort
