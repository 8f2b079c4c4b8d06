/*
 * Opens the OpenVINO C library with dlopen and keeps its function pointers in one process-wide
 * table. load_openvino works under a mutex and publishes the table only after every symbol is
 * bound and the run time's version is accepted; openvino() hands the table out afterwards and
 * aborts when nothing has been loaded. The version and error helpers take the table as a
 * parameter, because load_openvino needs them on a candidate that is not yet published.
 */
#include "worker/openvino_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

namespace ostrel::worker {
namespace {

std::mutex g_load_mutex;  // guards g_api while the library is being bound
OpenVinoApi g_api;
bool g_loaded = false;

// dlerror reports the latest failure and clears it, so this must be called straight after the
// dlopen that failed.
std::string dl_error_text() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown loader error");
}

// The leading number of "2026.2.0-...", or none.
std::optional<int> major_of(std::string_view version) {
  int major = 0;
  size_t digits = 0;
  for (char c : version) {
    // At most six digits are read, so the largest result is 999999 and the product stays within
    // int. "2026.2.0" gives 2026, stopping at the dot.
    if (c < '0' || c > '9' || digits == 6) break;
    major = major * 10 + (c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return major;
}

}  // namespace

std::filesystem::path openvino_core_library_beside(const std::filesystem::path& c_library) {
  const std::string name = c_library.filename().string();
  constexpr std::string_view c_prefix = "libopenvino_c";
  std::string core = "libopenvino.so";
  if (name.rfind(c_prefix, 0) == 0) core = "libopenvino" + name.substr(c_prefix.size());
  return c_library.parent_path() / core;
}

Result<const OpenVinoApi*> load_openvino(const std::filesystem::path& library) {
  std::lock_guard lock(g_load_mutex);
  if (g_loaded) return &g_api;
  // The C library needs the core library; this process's search path was
  // fixed when it started, so the core is opened first by its full path and
  // the C library's own lookup then finds it already loaded.
  std::error_code ec;
  std::filesystem::path core = openvino_core_library_beside(library);
  // A versioned C library may stand beside an unversioned core. With neither file present, finding
  // the core is left to the loader when it opens the C library.
  if (!std::filesystem::is_regular_file(core, ec)) core = library.parent_path() / "libopenvino.so";
  if (std::filesystem::is_regular_file(core, ec)) {
    if (::dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) return fail(dl_error_text());
  }
  // RTLD_NOW makes an unresolved symbol fail here, with a loader message, rather than at some
  // later call.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(dl_error_text());
  // Bound into a local because the macro below returns at the first missing symbol; g_api and
  // g_loaded are then untouched and a later call can try another library.
  OpenVinoApi api;
#define OSTREL_OPENVINO_BIND(name)                                \
  api.name = reinterpret_cast<name##_fn>(::dlsym(handle, #name)); \
  if (api.name == nullptr) return fail_fmt("missing function {}", #name);
  OSTREL_OPENVINO_FUNCTIONS(OSTREL_OPENVINO_BIND)
#undef OSTREL_OPENVINO_BIND
  auto version = openvino_version_text(api);
  if (!version.ok()) return fail(fmt::format("asking its version: {:#}", version.error()));
  const std::optional<int> major = major_of(version.value());
  // Text without a leading number is refused along with old releases: "2023.3.0" gives 2023, which
  // is below 2024.
  if (!major || *major < openvino_oldest_major)
    return fail_fmt("its version {} is older than {}, the oldest this program can use", version.value(),
                    openvino_oldest_major);
  g_api = api;
  g_loaded = true;
  return &g_api;
}

const OpenVinoApi& openvino() {
  if (!g_loaded) std::abort();  // a caller skipped locate_openvino_runtime
  return g_api;
}

Result<std::string> openvino_version_text(const OpenVinoApi& api) {
  ov_version_t version{};
  const ov_status_e status = api.ov_get_openvino_version(&version);
  if (status != OK) return fail(openvino_error(api, status));
  // Copied before ov_version_free releases the buffer. A null build number becomes empty text,
  // which load_openvino then refuses for having no major.
  std::string text = version.buildNumber != nullptr ? version.buildNumber : "";
  api.ov_version_free(&version);
  return text;
}

const char* openvino_status_name(ov_status_e status) {
  switch (status) {
    case OK: return "OK";
    case GENERAL_ERROR: return "GENERAL_ERROR";
    case NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    case NETWORK_NOT_LOADED: return "NETWORK_NOT_LOADED";
    case PARAMETER_MISMATCH: return "PARAMETER_MISMATCH";
    case NOT_FOUND: return "NOT_FOUND";
    case OUT_OF_BOUNDS: return "OUT_OF_BOUNDS";
    case UNEXPECTED: return "UNEXPECTED";
    case REQUEST_BUSY: return "REQUEST_BUSY";
    case RESULT_NOT_READY: return "RESULT_NOT_READY";
    case NOT_ALLOCATED: return "NOT_ALLOCATED";
    case INFER_NOT_STARTED: return "INFER_NOT_STARTED";
    case NETWORK_NOT_READ: return "NETWORK_NOT_READ";
    case INFER_CANCELLED: return "INFER_CANCELLED";
    case INVALID_C_PARAM: return "INVALID_C_PARAM";
    case UNKNOWN_C_ERROR: return "UNKNOWN_C_ERROR";
    case NOT_IMPLEMENT_C_METHOD: return "NOT_IMPLEMENT_C_METHOD";
    case UNKNOW_EXCEPTION: return "UNKNOW_EXCEPTION";
  }
  // Reached by a status outside the listed enumerators, since the switch has no default.
  return "UNKNOWN_STATUS";
}

Error openvino_error(const OpenVinoApi& api, ov_status_e status) {
  const char* message = api.ov_get_last_err_msg != nullptr ? api.ov_get_last_err_msg() : nullptr;
  if (message == nullptr || *message == '\0') return Error(openvino_status_name(status));
  return Error(fmt::format("{}: {}", openvino_status_name(status), message));
}

}  // namespace ostrel::worker
