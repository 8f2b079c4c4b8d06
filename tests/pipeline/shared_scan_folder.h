// A folder of files that the tests of several programs share while the
// suite runs (the emulated default roll's scan takes a minute to make).
// Whichever process asks first makes it, under a file lock beside the
// folders; the others wait for it. It is made under a name of its own and
// renamed into place only once `make` has finished it, and it is never
// changed after that: a folder made from another key (a library rebuilt
// while a suite runs) is made beside it, so a test that is still reading
// the old one finds it as it was; the old one goes once no one holds it. A
// folder whose making failed is never handed out; the next caller makes it
// again.
#pragma once

#include "base/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::pipeline::testing {

struct SharedFolder {
  std::filesystem::path folder;  // whole and never changed again, when made
  std::string failure;           // why it could not be made; empty when it was
  // Held while the folder is in use: a folder that no one holds is removed
  // once a folder of another key is made, so that a suite run by run on a
  // changing build keeps one scan on the disk, not one a build.
  std::shared_ptr<const UniqueFd> in_use;
};

// Fills the folder it is given; returns why it failed, or "".
using MakeSharedFolder = std::function<std::string(const std::filesystem::path&)>;

namespace detail {

// The lock a folder's users hold shared, beside it.
inline UniqueFd open_use_lock(const std::filesystem::path& folder) {
  return UniqueFd(::open((folder.string() + ".use").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
}

inline void lock_waiting(int fd, int how) {
  while (::flock(fd, how) != 0 && errno == EINTR) {}
}

// Removes the folders under `base` other than `kept` that no one uses.
inline void remove_unused_folders(const std::filesystem::path& base, const std::filesystem::path& kept) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::filesystem::path folder = entry.path();
    if (folder == kept || folder.extension() == ".use" || !entry.is_directory(ec)) continue;
    const UniqueFd use = open_use_lock(folder);
    if (!use.valid() || ::flock(use.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove(folder.string() + ".use", ec);
  }
}

}  // namespace detail

// The folder under `base` made from `key` (what its files are made from,
// e.g. the build's time stamps), made with `make` when there is none yet.
inline SharedFolder shared_folder(const std::filesystem::path& base, const std::string& key,
                                  const MakeSharedFolder& make) {
  SharedFolder shared;
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return shared.failure = fmt::format("cannot make {}: {}", base.string(), ec.message()), shared;
  // Beside the folders, and never removed while a suite may run: a lock file
  // put in the place of one that is held would not exclude its holder.
  const UniqueFd lock(::open((base.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.valid()) return shared.failure = fmt::format("cannot open the lock of {}", base.string()), shared;
  detail::lock_waiting(lock.get(), LOCK_EX);
  const std::string name = fmt::format("{:016x}", std::hash<std::string>{}(key));
  const std::filesystem::path made = base / name;
  if (!std::filesystem::is_directory(made, ec)) {
    const std::filesystem::path making = base / (name + ".making");
    std::filesystem::remove_all(making, ec);  // left by a making that failed or was killed
    std::filesystem::create_directories(making, ec);
    shared.failure = ec ? fmt::format("cannot make {}: {}", making.string(), ec.message()) : make(making);
    if (shared.failure.empty()) {
      std::filesystem::rename(making, made, ec);
      if (ec) shared.failure = fmt::format("cannot rename {}: {}", making.string(), ec.message());
    }
    if (shared.failure.empty()) detail::remove_unused_folders(base, made);
  }
  if (!shared.failure.empty()) return shared;
  // Taken before the lock is let go, so that no maker finds it unused.
  auto use = std::make_shared<UniqueFd>(detail::open_use_lock(made));
  if (!use->valid()) return shared.failure = fmt::format("cannot open the use lock of {}", made.string()), shared;
  detail::lock_waiting(use->get(), LOCK_SH);
  shared.folder = made;
  shared.in_use = std::move(use);
  return shared;
}

}  // namespace ostrel::pipeline::testing
