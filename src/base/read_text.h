// Reading a whole file as UTF-8 text, with the system's reason when it
// cannot be read.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>

namespace ostrel {

// The file's whole content. Errors: the system's text ("No such file or
// directory (os error 2)"), or "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace ostrel
