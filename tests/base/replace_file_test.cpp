#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("ostrel-replace-{}-{}", getpid(), counter_++);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  static inline int counter_ = 0;
};

TEST_F(ReplaceFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  const fs::path p = dir_ / "session.json";
  std::ofstream(p) << "old content that is longer";
  ASSERT_TRUE(replace_file_contents(p, "{}").ok());
  EXPECT_EQ(slurp(p), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ReplaceFile, MissingFolderIsAnErrorWithItsReason) {
  auto missing = replace_file_contents(dir_ / "no-such-folder" / "session.json", "{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, fmt::format("could not write {}: No such file or directory (os error 2)",
                                                 (dir_ / "no-such-folder" / "session.json").string()));
}

// The message of a write of `path` made by a child process that, when this
// one runs as root (as CI does), first drops to the unprivileged ids of
// `owner`, so that folder permissions bind it as they bind a photographer.
std::string write_as_unprivileged(const fs::path& path, uid_t owner) {
  int fds[2];
  if (::pipe(fds) != 0) return "[no pipe]";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(owner, owner, owner) != 0 ||
                             ::setresuid(owner, owner, owner) != 0 || ::geteuid() == 0))
      ::_exit(3);
    auto written = replace_file_contents(path, "{}");
    const std::string text = written.ok() ? std::string("[written]") : written.error().message;
    const bool sent = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 4);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("[child failed: {}]", status);
  return text;
}

TEST_F(ReplaceFile, ReadOnlyFolderKeepsTheOldFile) {
  const fs::path p = dir_ / "session.json";
  std::ofstream(p) << "kept";
  // As root the folder is handed to "nobody", who then finds it read-only.
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  if (::geteuid() == 0) ASSERT_EQ(::chown(dir_.c_str(), owner, owner), 0);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string denied = write_as_unprivileged(p, owner);
  EXPECT_EQ(denied, fmt::format("could not write {}: Permission denied (os error 13)", p.string()));
  EXPECT_EQ(slurp(p), "kept");
}

// Makes the system's calls and writes down each one, with what the target
// held when the rename came; `fail_at` makes one kind of call fail instead.
class RecordingCalls final : public DurableWriteCalls {
 public:
  struct Call {
    std::string op;
    fs::path path;  // the file or folder the call is about
    fs::path to;    // rename only
  };
  explicit RecordingCalls(fs::path target) : target_(std::move(target)) {}

  int create_new(const fs::path& path) override {
    if (fail_at == "create") return -ENOSPC;
    const int fd = real().create_new(path);
    if (fd >= 0) paths_[fd] = path;
    calls.push_back({"create", path, {}});
    return fd;
  }
  int write_all(int fd, std::string_view bytes) override {
    calls.push_back({"write", paths_.at(fd), {}});
    return fail_at == "write" ? ENOSPC : real().write_all(fd, bytes);
  }
  int sync(int fd) override {
    calls.push_back({"sync", paths_.at(fd), {}});
    return fail_at == "sync" ? EIO : real().sync(fd);
  }
  int close(int fd) override {
    calls.push_back({"close", paths_.at(fd), {}});
    paths_.erase(fd);
    return real().close(fd);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    calls.push_back({"rename", from, to});
    target_at_rename = slurp(target_);
    return fail_at == "rename" ? EXDEV : real().rename(from, to);
  }
  void remove(const fs::path& path) override {
    calls.push_back({"remove", path, {}});
    real().remove(path);
  }
  int open_folder(const fs::path& folder) override {
    const int fd = real().open_folder(folder);
    if (fd >= 0) paths_[fd] = folder;
    calls.push_back({"open_folder", folder, {}});
    return fd;
  }

  // The index of the first call `op` about `path` after `from`, or -1.
  [[nodiscard]] int find(const std::string& op, const fs::path& path, int from = 0) const {
    for (int i = from; i < static_cast<int>(calls.size()); ++i)
      if (calls[i].op == op && calls[i].path == path) return i;
    return -1;
  }

  std::vector<Call> calls;
  std::string target_at_rename;
  std::string fail_at;

 private:
  static DurableWriteCalls& real() { return system_write_calls(); }
  fs::path target_;
  std::map<int, fs::path> paths_;
};

TEST_F(ReplaceFile, DataReachesTheDiskBeforeTheRenameAndTheFolderAfterIt) {
  const fs::path p = dir_ / "session.json";
  std::ofstream(p) << "old";
  RecordingCalls calls(p);
  ASSERT_TRUE(replace_file_contents(p, "new", calls).ok());
  EXPECT_EQ(slurp(p), "new");

  ASSERT_FALSE(calls.calls.empty());
  ASSERT_EQ(calls.calls[0].op, "create");
  const fs::path temp = calls.calls[0].path;
  EXPECT_EQ(temp.parent_path(), dir_);
  EXPECT_NE(temp, p) << "written in place";
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(calls.target_at_rename, "old") << "the target changed before the rename";

  const int write = calls.find("write", temp);
  const int synced = calls.find("sync", temp, write);
  const int renamed = calls.find("rename", temp);
  ASSERT_GE(write, 0);
  ASSERT_GE(renamed, 0);
  EXPECT_EQ(calls.calls[renamed].to, p);
  EXPECT_GE(synced, 0) << "the new data is never synced";
  EXPECT_LT(synced, renamed) << "renamed before the data was synced";
  EXPECT_EQ(calls.find("write", temp, write + 1), -1) << "written after the sync";

  const int folder = calls.find("open_folder", dir_, renamed);
  ASSERT_GE(folder, 0) << "the folder is never opened after the rename";
  EXPECT_GE(calls.find("sync", dir_, folder), 0) << "the folder is never synced after the rename";
}

TEST_F(ReplaceFile, AFailingStepKeepsTheOldFileAndLeavesNoTemporary) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"create", "No space left on device (os error 28)"},
      {"write", "No space left on device (os error 28)"},
      {"sync", "Input/output error (os error 5)"},
      {"rename", "Invalid cross-device link (os error 18)"},
  };
  for (const auto& [step, text] : cases) {
    const fs::path p = dir_ / "film_db.json";
    std::ofstream(p) << "old";
    RecordingCalls calls(p);
    calls.fail_at = step;
    auto written = replace_file_contents(p, "new", calls);
    ASSERT_FALSE(written.ok()) << step;
    EXPECT_EQ(written.error().message, fmt::format("could not write {}: {}", p.string(), text)) << step;
    EXPECT_EQ(slurp(p), "old") << step;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << step;
  }
}

// Files written and flushed side by side take their names in the order
// they are committed in, each with its own bytes; one never committed
// leaves nothing, and a write that failed is said with the name it was to
// take.
TEST_F(ReplaceFile, PreparedFilesTakeTheirNamesWhenCommittedAndTheRestGo) {
  std::optional<PreparedFile> first(std::in_place, dir_ / "1.tiff", "first bytes");
  std::optional<PreparedFile> second(std::in_place, dir_ / "2.tiff", "second");
  std::optional<PreparedFile> dropped(std::in_place, dir_ / "3.tiff", "never named");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3) << "not written beforehand";
  ASSERT_TRUE(second->commit(dir_ / "b.tiff").ok());
  ASSERT_TRUE(first->commit(dir_ / "a.tiff").ok());
  EXPECT_FALSE(first->commit(dir_ / "again.tiff").ok()) << "committed twice";
  dropped.reset();
  first.reset();
  second.reset();
  EXPECT_EQ(slurp(dir_ / "a.tiff"), "first bytes");
  EXPECT_EQ(slurp(dir_ / "b.tiff"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

  PreparedFile missing(dir_ / "no-such-folder" / "4.tiff", "x");
  auto named = missing.commit(dir_ / "no-such-folder" / "d.tiff");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message, fmt::format("could not write {}: No such file or directory (os error 2)",
                                               (dir_ / "no-such-folder" / "d.tiff").string()));
}

// A file written as it is made: its bytes appended piece by piece and its
// head written over at the end are the file's once committed; an append
// that fails is said at the commit, and leaves no file and no temporary.
TEST_F(ReplaceFile, APreparedFileTakesItsBytesPieceByPiece) {
  PreparedFile file(dir_ / "1.tiff", "");
  file.append("----body");
  file.append(", and more");
  file.write_at(0, "head");
  ASSERT_TRUE(file.commit(dir_ / "a.tiff").ok());
  EXPECT_EQ(slurp(dir_ / "a.tiff"), "headbody, and more");

  const fs::path p = dir_ / "b.tiff";
  RecordingCalls calls(p);
  PreparedFile failing(dir_ / "2.tiff", "start", calls);
  calls.fail_at = "write";
  failing.append("more");
  calls.fail_at.clear();
  failing.append("after the failure");
  failing.write_at(0, "x");
  auto named = failing.commit(p);
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message,
            fmt::format("could not write {}: No space left on device (os error 28)", p.string()));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a temporary is left";
}

// The temporary is created only where nothing stands, and never through a
// link, dangling or not.
TEST_F(ReplaceFile, CreatingTheTemporaryNeverFollowsALink) {
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "outside";
  fs::create_symlink(outside, dir_ / "to-file");
  fs::create_symlink(dir_ / "nowhere.txt", dir_ / "dangling");
  std::ofstream(dir_ / "file") << "there";
  for (const char* name : {"to-file", "dangling", "file"}) {
    const int fd = system_write_calls().create_new(dir_ / name);
    EXPECT_EQ(fd, -EEXIST) << name;
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(slurp(outside), "outside");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
}

// The system's own calls reach the system: each answers with the error the
// system gives, so none of them can quietly do nothing. A sync in
// particular fails on a descriptor that is not open and on a pipe, which
// cannot be synced, and succeeds on a file.
TEST_F(ReplaceFile, TheSystemCallsAnswerWithTheSystemsErrors) {
  DurableWriteCalls& calls = system_write_calls();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const fs::path file = dir_ / "file";
  const int fd = calls.create_new(file);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* what;
    int got;
    int want;
  };
  const Case cases[] = {
      {"sync of a descriptor that is not open", calls.sync(-1), EBADF},
      {"sync of a pipe", calls.sync(pipe_ends[0]), EINVAL},
      {"sync of a file", calls.sync(fd), 0},
      {"write to a descriptor that is not open", calls.write_all(-1, "x"), EBADF},
      {"close of a descriptor that is not open", calls.close(-1), EBADF},
      {"rename of a missing file", calls.rename(dir_ / "missing", dir_ / "other"), ENOENT},
      {"folder that is missing", calls.open_folder(dir_ / "missing"), -ENOENT},
      {"folder that is a file", calls.open_folder(file), -ENOTDIR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(calls.close(fd), 0);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(ReplaceFile, SavingRemovesTemporariesOfEndedProcessesOnly) {
  const pid_t ended = ended_process();
  const fs::path outside = dir_ / "outside" / "work.json";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "keep";
  const fs::path roll = dir_ / "roll";
  fs::create_directories(roll);
  struct Entry {
    std::string name;
    bool link = false;
    bool removed = false;
  };
  const std::vector<Entry> entries = {
      {fmt::format(".session.json.tmp-{}-3", ended), false, true},
      {fmt::format(".film_db.json.tmp-{}-0", ended), false, true},
      {fmt::format(".session.json.tmp-{}-7", ::getpid()), false, false},  // this process, still saving
      {".session.json.tmp-1-2", false, false},                            // a running process
      {fmt::format("session.json.tmp-{}-3", ended), false, false},        // not our naming
      {fmt::format(".session.json.tmp-{}-x", ended), false, false},
      {fmt::format(".session.json.tmp-{}", ended), false, false},
      {fmt::format(".notes.tmp-{}-1", ended), true, false},  // a link: neither it nor its target goes
  };
  for (const Entry& e : entries) {
    if (e.link) fs::create_symlink(outside, roll / e.name);
    else std::ofstream(roll / e.name) << "partial";
  }
  ASSERT_TRUE(replace_file_contents(roll / "session.json", "{}").ok());
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(roll / e.name)), !e.removed) << e.name;
  EXPECT_EQ(slurp(outside), "keep");
  EXPECT_EQ(slurp(roll / "session.json"), "{}");
}

TEST_F(ReplaceFile, KeepAsideNeverOverwritesAnEarlierCopy) {
  const fs::path p = dir_ / "film_db.json";
  std::ofstream(p) << "first damage";
  auto first = keep_aside_unreadable(p);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(first->filename().string().rfind("film_db.json.unreadable-", 0), 0u) << first->string();
  EXPECT_EQ(slurp(*first), "first damage");

  std::ofstream(p) << "second damage";
  auto second = keep_aside_unreadable(p);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(slurp(*first), "first damage");
  EXPECT_EQ(slurp(*second), "second damage");

  EXPECT_FALSE(keep_aside_unreadable(dir_ / "absent.json").ok());
}

}  // namespace
}  // namespace ostrel
