/*
 * Finds the ONNX Runtime library, loads it and hands out its function table and one environment.
 * Calls chain downwards: shared_env() asks runtime(), whose first call builds the folder list and
 * passes it to open_runtime(). A failed step travels back up as a result with its own sentence.
 * Status objects go through take_status_message(), which also frees them.
 */
#include "defects/onnx_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace ostrel::defects::ort {
namespace {

std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// Atomic because env_creations() reads it without the lock that shared_env() holds.
std::atomic<uint64_t> creations{0};

}  // namespace

// An unreadable program path gives an empty list, which open_runtime() reports as not found. For a
// program in /opt/a/bin the second folder becomes /opt/a/lib/ostrel.
std::vector<std::filesystem::path> library_folders() {
  const std::optional<std::filesystem::path> folder = program_folder();
  if (!folder) return {};
  return {*folder, (*folder / ".." / "lib" / "ostrel").lexically_normal()};
}

Result<Runtime> open_runtime(std::span<const std::filesystem::path> folders) {
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path path = folder / library_name;
    std::error_code ec;
    // The first folder with a regular file decides: if that file fails a later check, the
    // remaining folders are not tried.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // RTLD_LOCAL: nothing of the library leaks into the lookup of other code.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return fail_fmt("ORT init: {} could not be loaded: {}", path.string(), why != nullptr ? why : "unknown reason");
    }
    auto* get_base = reinterpret_cast<const ApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
    const ApiBase* base = get_base != nullptr ? get_base() : nullptr;
    if (base == nullptr) {
      ::dlclose(handle);
      return fail_fmt("ORT init: {} is not an ONNX Runtime library", path.string());
    }
    const char* version = base->GetVersionString();
    const std::string_view v = version != nullptr ? version : "";
    // The prefix ends in a dot, so 1.300 is refused; a null version string becomes empty and is
    // refused too.
    if (!v.starts_with(version_prefix)) {
      ::dlclose(handle);
      return fail_fmt("ORT init: {} is ONNX Runtime {}, but this program needs version 1.30", path.string(), v);
    }
    const Api* api = base->GetApi(api_version);
    if (api == nullptr) {
      ::dlclose(handle);
      return fail_fmt("ORT init: {} does not offer its version {} interface", path.string(), api_version);
    }
    // The handle stays open for the rest of the run: sessions and the
    // environment live as long as the process.
    return Runtime{api, std::string(v), path};
  }
  return fail_fmt("ORT init: {} was not found beside the program or in ../lib/ostrel", library_name);
}

Result<const Runtime*> runtime() {
  static const Result<Runtime> opened = [] {
    const std::vector<std::filesystem::path> folders = library_folders();
    return open_runtime(folders);
  }();
  if (!opened.ok()) return fail(opened.error());
  return &opened.value();
}

// A failed creation leaves env null, so the next call tries again, whereas a failed load is
// remembered by runtime().
Result<Env*> shared_env() {
  static std::mutex mutex;
  static Env* env = nullptr;
  std::lock_guard lock(mutex);
  if (env != nullptr) return env;
  auto rt = runtime();
  if (!rt.ok()) return fail(std::move(rt).error());
  const Api& api = *rt.value()->api;
  Env* created = nullptr;
  if (std::string message = take_status_message(api, api.CreateEnv(logging_level_warning, "ostrel", &created));
      !message.empty()) {
    return fail_fmt("ORT init: {}", message);
  }
  creations.fetch_add(1);
  env = created;
  return env;
}

uint64_t env_creations() { return creations.load(); }

std::string take_status_message(const Api& api, Status* status) {
  if (status == nullptr) return {};
  const char* message = api.GetErrorMessage(status);
  // Copied before the release because the message belongs to the status. The fallback text keeps
  // an error from looking like success, which is the empty string.
  std::string text = message != nullptr && *message != '\0' ? message : "unknown ONNX Runtime error";
  api.ReleaseStatus(status);
  return text;
}

}  // namespace ostrel::defects::ort
