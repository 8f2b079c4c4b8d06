/*
 * Reads a whole file through read_file_into and returns its bytes only after they pass the UTF-8
 * check.
 */
#include "base/read_text.h"

#include "base/file_io.h"
#include "base/text.h"

namespace ostrel {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::string text;
  if (const auto failed = read_file_into(path, text)) return fail(os_error_text(failed->err));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace ostrel
