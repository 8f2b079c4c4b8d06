// What ONNX Runtime loses on its own, outside anything Ostrel does with it:
// opens the library as the program does, makes the environment and
// `sessions` sessions from a model file, releases every session, option
// set and status and then the environment, and ends. Whatever the leak
// checker reports at the end is the library's.
//   onnxruntime_env_leak <libonnxruntime.so.1> <model.onnx> <sessions>
#include "defects/onnx_runtime.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace ostrel::defects::ort;

namespace {

void check(const Api& api, Status* status, const char* what) {
  if (status == nullptr) return;
  std::fprintf(stderr, "%s: %s\n", what, api.GetErrorMessage(status));
  api.ReleaseStatus(status);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: onnxruntime_env_leak <libonnxruntime.so.1> <model.onnx> <sessions>\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  const auto api_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
  if (api_base == nullptr) {
    std::fprintf(stderr, "%s has no OrtGetApiBase\n", argv[1]);
    return 2;
  }
  const Api& api = *api_base()->GetApi(api_version);
  std::ifstream in(argv[2], std::ios::binary);
  const std::string model{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Env* env = nullptr;
  check(api, api.CreateEnv(logging_level_warning, "leak-check", &env), "CreateEnv");
  const int sessions = std::atoi(argv[3]);
  for (int i = 0; i < sessions; ++i) {
    SessionOptions* options = nullptr;
    check(api, api.CreateSessionOptions(&options), "CreateSessionOptions");
    check(api, api.SetIntraOpNumThreads(options, 1), "SetIntraOpNumThreads");
    check(api, api.SetSessionGraphOptimizationLevel(options, graph_optimization_all), "SetSessionGraphOptimizationLevel");
    Session* session = nullptr;
    check(api, api.CreateSessionFromArray(env, model.data(), model.size(), options, &session), "CreateSessionFromArray");
    api.ReleaseSession(session);
    api.ReleaseSessionOptions(options);
  }
  api.ReleaseEnv(env);
  std::printf("made and released %d sessions\n", sessions);
  return 0;
}
