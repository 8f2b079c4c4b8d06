// The OpenVINO C library, opened at run time by full path and bound
// function by function. Loaded once per process; it stays loaded until the
// process ends and every later OpenVINO call goes through `openvino()`.
#pragma once

#include "base/result.h"
#include "worker/openvino_c_api.h"

#include <filesystem>
#include <string>

namespace ostrel::worker {

struct OpenVinoApi {
#define OSTREL_OPENVINO_FIELD(name) name##_fn name = nullptr;
  OSTREL_OPENVINO_FUNCTIONS(OSTREL_OPENVINO_FIELD)
#undef OSTREL_OPENVINO_FIELD
};

// The oldest release whose C interface holds every function above.
inline constexpr int openvino_oldest_major = 2024;

// Opens `library` (the C library; the core library beside it is opened
// first, by full path, since this process's own library search is fixed at
// start), binds every function and asks the run time for its version. The
// error is the binding's text alone, for the caller to put in its sentence:
// the loader's message, "missing function {}", or a run time too old.
// Once a library is bound, later calls return it unchanged.
Result<const OpenVinoApi*> load_openvino(const std::filesystem::path& library);

// The bound library; only valid after load_openvino succeeded.
const OpenVinoApi& openvino();

// The run time's version text ("2026.2.0-...").
Result<std::string> openvino_version_text(const OpenVinoApi& api);

// "GENERAL_ERROR" and the like, for a status of the interface.
const char* openvino_status_name(ov_status_e status);

// An OpenVINO failure as one text: the status's name, then ": " and the
// run time's last message when it gives one.
Error openvino_error(const OpenVinoApi& api, ov_status_e status);

// The core library that stands beside a C library of that name:
// "libopenvino_c.so.2026.1.0" -> "libopenvino.so.2026.1.0".
std::filesystem::path openvino_core_library_beside(const std::filesystem::path& c_library);

}  // namespace ostrel::worker
