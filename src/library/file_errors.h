// The library code's file-system failures: a message that names the path,
// with the system's error as its cause ("cannot create {}: ... (os error 13)").
#pragma once

#include "base/file_io.h"
#include "base/result.h"

#include <fmt/format.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <system_error>

namespace ostrel::library {

inline Error path_error(std::string message, int errnum) {
  return Error(std::move(message), Error(os_error_text(errnum)));
}

// "cannot write {path}" with the system's error as its cause; for a link,
// a file with another name or something other than a regular file at
// `opened` (open_regular_for_writing's ELOOP, FILE_HAS_ANOTHER_NAME and 0),
// the sentence that says so, naming that file: the working name a file is
// written under, when it has one, is the file that is in the way.
inline Error write_open_error(const std::filesystem::path& path, int errnum, const std::filesystem::path& opened = {}) {
  if (errnum == ELOOP || errnum == FILE_HAS_ANOTHER_NAME || errnum == 0)
    return Error(fmt::format("cannot write {}", path.string()),
                 file_write_open_error(opened.empty() ? path : opened, errnum));
  return path_error(fmt::format("cannot write {}", path.string()), errnum);
}

// Creates `folder` with every missing parent (bits 0777 less the umask).
inline Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(path_error(fmt::format("cannot create {}", folder.string()), ec.value()));
  return {};
}

}  // namespace ostrel::library
