// The library code's file-system failures: a message that names the path,
// with the system's error as its cause ("cannot create {}: ... (os error 13)").
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace ostrel::library {

inline Error path_error(std::string message, int errnum) {
  return Error(std::move(message), Error(os_error_text(errnum)));
}

// Creates `folder` with every missing parent (bits 0777 less the umask).
inline Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(path_error(fmt::format("cannot create {}", folder.string()), ec.value()));
  return {};
}

}  // namespace ostrel::library
