// Something put where code expects a record file that read_regular_file must
// refuse without reading it: a named pipe, or a sparse file one byte over the
// limit (the size is there, the disk space is not).
#pragma once

#include "support/named_pipe.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ostrel::testing {

enum class Refused { named_pipe, over_limit };

class RefusedFile {
 public:
  RefusedFile(Refused kind, const std::filesystem::path& path, std::uint64_t limit) {
    if (kind == Refused::named_pipe) {
      pipe_.emplace(path);
      reason_ = path.string() + " is not a regular file.";
    } else {
      std::ofstream(path).close();
      std::filesystem::resize_file(path, limit + 1);
      reason_ = fmt::format("{} is {} bytes, more than the {} bytes allowed.", path.string(), limit + 1, limit);
    }
  }

  // The sentence read_regular_file refuses it with.
  [[nodiscard]] const std::string& reason() const { return reason_; }
  // Whether some code waited on the pipe (see NamedPipe).
  [[nodiscard]] bool waited_on() const { return pipe_ && pipe_->waited_on(); }

  static const char* name(Refused kind) { return kind == Refused::named_pipe ? "a named pipe" : "over the limit"; }

 private:
  std::optional<NamedPipe> pipe_;
  std::string reason_;
};

}  // namespace ostrel::testing
