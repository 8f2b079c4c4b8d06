// A folder of the benchmark's own under TMPDIR (else /tmp), named after
// what it holds and the process.
#pragma once

#include "base/environment.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

namespace ostrel {

inline std::filesystem::path bench_dir(const char* what) {
  const auto tmp = env_var("TMPDIR");
  return (tmp && !tmp->empty() ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp")) /
         fmt::format("ostrel-{}-bench-{}", what, ::getpid());
}

}  // namespace ostrel
