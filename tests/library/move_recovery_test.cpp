// A library move killed at each of its points, in a child process, and what
// the next start finds once it has settled the move's record.
#include "library/move_recovery.h"

#include "base/platform.h"
#include "base/text.h"
#include "library/library_folders.h"
#include "library/library_move.h"
#include "library/location.h"
#include "library/move_record.h"

#include "library_trees.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::reading;
using testing::tree_of;
using Tree = std::map<std::string, std::string>;

const std::string scan_bytes(2 * (1u << 20) + 300, 's');

// Four entries: a file, a link, and two folders (one holding a 2 MiB scan,
// so a copy reads it in three chunks).
void fill_library(const fs::path& lib) {
  put_file(lib / "film_db.json", R"({"entries": []})");
  put_file(lib / "logs/ostrel.log", "started\n");
  put_file(lib / "scans/roll-1/scan.raw", scan_bytes);
  put_file(lib / "scans/roll-1/session.json", "{}");
  fs::create_directory_symlink("scans/roll-1", lib / "latest");
}

// Runs the move in a child process whose file operations `arm` sets up to
// kill it; true when the child died of SIGKILL (so it never reached the end).
bool killed_while_moving(const fs::path& old_lib, const fs::path& target, const std::function<void(FileOps&)>& arm) {
  reset_library_location_cache();
  const pid_t child = ::fork();
  if (child == 0) {
    FileOps ops = system_file_ops();
    arm(ops);
    TransferProgress progress;
    (void)move_library(old_lib, target, progress, ops);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void kill_after_rename(FileOps& ops, int nth) {
  ops.rename = [nth, count = 0](const fs::path& from, const fs::path& to) mutable {
    const int err = system_file_ops().rename(from, to);
    if (++count == nth) ::raise(SIGKILL);
    return err;
  };
}

void kill_at_step(FileOps& ops, MoveStep step) {
  ops.after_step = [step](MoveStep at) {
    if (at == step) ::raise(SIGKILL);
  };
}

// No rename reaches the new folder, so the move copies even on one file
// system.
void copy_only(FileOps& ops) {
  ops.rename = [](const fs::path&, const fs::path&) { return EXDEV; };
}

std::string undone(const fs::path& to, int put_back, int removed, const fs::path& from) {
  return fmt::format(
      "[library] an interrupted library move to {} was undone; the library stays in {} (entries put back: {}, "
      "partial copies removed: {})",
      to.string(), from.string(), put_back, removed);
}

std::string finished(const fs::path& to, int moved, int deleted, const fs::path& from) {
  return fmt::format(
      "[library] an interrupted library move to {} was finished (entries moved: {}, old copies deleted from {}: {})",
      to.string(), moved, from.string(), deleted);
}

class MoveRecovery : public testing::TwoFileSystemsTest {
 protected:
  // A library elsewhere on the disk, to be moved beside it by copying.
  void prepare_copy() {
    home_.emplace("move_recovery_" + name_);
    user_dir_ = home_->path() / ".ostrel";
    old_lib_ = disks_->disk() / "old";
    target_ = disks_->disk() / "new";
    fill_library(old_lib_);
    ASSERT_TRUE(set_library_location(old_lib_).ok());
  }

  std::optional<::ostrel::testing::TempHome> home_;
  fs::path user_dir_, old_lib_, target_;
};

struct RenameKill {
  const char* point;
  std::function<void(FileOps&)> arm;
  bool switched;  // the next start finds the library in the new folder
  int put_back;
  bool marker_temporary = false;  // killed while the durable writer wrote the marker
};

TEST_F(MoveRecovery, ARenamingMoveKilledAtAnyPointIsUndoneBeforeTheSwitchAndFinishedAfterIt) {
  // Rename 1 is the test of whether renames work; 2 to 5 move the entries.
  const RenameKill kills[] = {
      {"the record written", [](FileOps& o) { kill_at_step(o, MoveStep::recorded); }, false, 0},
      {"the rename test", [](FileOps& o) { kill_after_rename(o, 1); }, false, 0},
      {"the first entry renamed", [](FileOps& o) { kill_after_rename(o, 2); }, false, 1},
      {"the second entry renamed", [](FileOps& o) { kill_after_rename(o, 3); }, false, 2},
      {"the third entry renamed", [](FileOps& o) { kill_after_rename(o, 4); }, false, 3},
      {"the last entry renamed", [](FileOps& o) { kill_after_rename(o, 5); }, false, 4},
      {"while the marker was written", [](FileOps& o) { kill_after_rename(o, 5); }, false, 4, true},
      {"the marker written", [](FileOps& o) { kill_at_step(o, MoveStep::marked); }, false, 4},
      {"the switch made", [](FileOps& o) { kill_at_step(o, MoveStep::switched); }, true, 0},
      {"all done but the record", [](FileOps& o) { kill_at_step(o, MoveStep::cleared); }, true, 0},
  };
  int row = 0;
  for (const RenameKill& k : kills) {
    SCOPED_TRACE(k.point);
    ::ostrel::testing::TempHome home(fmt::format("move_recovery_{}_{}", name_, row));
    // The common first move: out of the per-user folder onto another disk.
    const fs::path user_dir = home.path() / ".ostrel";
    const fs::path target = disks_->disk() / std::to_string(row++) / "library";
    fill_library(user_dir);
    const Tree before = tree_of(user_dir);

    ASSERT_TRUE(killed_while_moving(user_dir, target, k.arm));
    ASSERT_TRUE(fs::exists(user_dir / "library_move.json"));
    // The rename test's file is part of what the kill leaves.
    if (std::string(k.point) == "the rename test") ASSERT_EQ(list_entry_names(target).size(), 1u);
    // The marker is written beside its name and renamed onto it: a kill
    // before the rename leaves the writer's temporary of a process now gone.
    if (k.marker_temporary)
      put_file(target / fmt::format(".{}.tmp-{}-0", marker_file_name, testing::ended_process()), "library");

    const auto notes = settle_interrupted_move(user_dir);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(fs::exists(user_dir / "library_move.json"));
    if (k.switched) {
      EXPECT_EQ(notes[0], (LibraryNote{log::Level::info, finished(target, 0, 0, user_dir)}));
      Tree expected = before;
      expected[".ostrel-library"] = "file:" + std::string(marker_text);
      EXPECT_EQ(tree_of(target), expected);
      EXPECT_EQ(list_entry_names(user_dir), std::vector<std::string>{});
      EXPECT_EQ(library_root().value(), target);
    } else {
      EXPECT_EQ(notes[0], (LibraryNote{log::Level::warn, undone(target, k.put_back, 0, user_dir)}));
      EXPECT_EQ(tree_of(user_dir), before);
      EXPECT_FALSE(fs::exists(target)) << "the move made it, and takes it back";
      EXPECT_EQ(library_root().value(), user_dir);
    }
    // Settled once: a second start finds nothing to do.
    EXPECT_EQ(settle_interrupted_move(user_dir), std::vector<LibraryNote>{});
  }
}

struct CopyKill {
  const char* point;
  std::function<void(FileOps&, const fs::path& old_lib)> arm;
  bool switched;
  int deleted;  // old copies the next start deletes
};

TEST_F(MoveRecovery, ACopyingMoveKilledAtAnyPointRemovesItsPartialCopyOrFinishesDeletingTheOld) {
  const auto kill_after_removal = [](FileOps& ops, int nth) {
    ops.remove_entry = [nth, count = 0](const fs::path& entry) mutable {
      const int err = remove_library_entry(entry);
      if (++count == nth) ::raise(SIGKILL);
      return err;
    };
  };
  const CopyKill kills[] = {
      {"the record written", [](FileOps& o, const fs::path&) { kill_at_step(o, MoveStep::recorded); }, false, 0},
      {"the first chunk read",
       [](FileOps& o, const fs::path&) {
         o.read = [](int fd, void* buf, size_t n) {
           const ssize_t got = ::read(fd, buf, n);
           ::raise(SIGKILL);
           return got;
         };
       },
       false, 0},
      {"half the scan copied",
       [](FileOps& o, const fs::path& old_lib) {
         o.read = [scan = old_lib / "latest/scan.raw", count = 0](int fd, void* buf, size_t n) mutable {
           const ssize_t got = ::read(fd, buf, n);
           if (reading(fd, fs::canonical(scan)) && ++count == 2) ::raise(SIGKILL);
           return got;
         };
       },
       false, 0},
      {"the marker written", [](FileOps& o, const fs::path&) { kill_at_step(o, MoveStep::marked); }, false, 0},
      {"the switch made", [](FileOps& o, const fs::path&) { kill_at_step(o, MoveStep::switched); }, true, 4},
      {"one old copy deleted", [&](FileOps& o, const fs::path&) { kill_after_removal(o, 1); }, true, 3},
      {"three old copies deleted", [&](FileOps& o, const fs::path&) { kill_after_removal(o, 3); }, true, 1},
      {"the last old copy deleted", [&](FileOps& o, const fs::path&) { kill_after_removal(o, 4); }, true, 0},
      {"all done but the record", [](FileOps& o, const fs::path&) { kill_at_step(o, MoveStep::cleared); }, true, 0},
  };
  int row = 0;
  for (const CopyKill& k : kills) {
    SCOPED_TRACE(k.point);
    ::ostrel::testing::TempHome home(fmt::format("move_recovery_{}_{}", name_, row));
    const fs::path user_dir = home.path() / ".ostrel";
    const fs::path old_lib = disks_->disk() / std::to_string(row) / "old";
    const fs::path target = disks_->disk() / std::to_string(row++) / "new";
    fill_library(old_lib);
    ASSERT_TRUE(set_library_location(old_lib).ok());
    const Tree before = tree_of(old_lib);

    ASSERT_TRUE(killed_while_moving(old_lib, target, [&](FileOps& ops) {
      copy_only(ops);
      k.arm(ops, old_lib);
    }));
    // What the copy had put into the new folder when it was killed.
    const int partial = k.switched ? 0 : static_cast<int>(list_entry_names(target).size());
    if (std::string(k.point) == "half the scan copied") {
      ASSERT_TRUE(fs::exists(target / "latest/scan.raw"));
      ASSERT_LT(fs::file_size(target / "latest/scan.raw"), scan_bytes.size());
    }

    const auto notes = settle_interrupted_move(user_dir);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(fs::exists(user_dir / "library_move.json"));
    if (k.switched) {
      EXPECT_EQ(notes[0], (LibraryNote{log::Level::info, finished(target, 0, k.deleted, old_lib)}));
      Tree expected = before;
      expected["latest"] = "folder";  // a copy follows the link
      expected["latest/scan.raw"] = "file:" + scan_bytes;
      expected["latest/session.json"] = "file:{}";
      EXPECT_EQ(tree_of(target), expected);
      EXPECT_FALSE(fs::exists(old_lib)) << "the old copies, marker and folder are gone";
      EXPECT_EQ(library_root().value(), target);
    } else {
      EXPECT_EQ(notes[0], (LibraryNote{log::Level::warn, undone(target, 0, partial, old_lib)}));
      EXPECT_EQ(tree_of(old_lib), before);
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(library_root().value(), old_lib);
    }
    EXPECT_EQ(settle_interrupted_move(user_dir), std::vector<LibraryNote>{});
  }
}

TEST_F(MoveRecovery, AnUndoneCopyRemovesOnlyWhatTheMoveMade) {
  ASSERT_NO_FATAL_FAILURE(prepare_copy());
  const fs::path user_dir = user_dir_, old_lib = old_lib_, target = target_;
  // The new folder was there, marked as a library of its own, with a
  // neighbour beside it.
  put_file(target / ".ostrel-library", "an earlier marker");
  put_file(disks_->disk() / "new-notes.txt", "beside");
  const Tree old_before = tree_of(old_lib);

  ASSERT_TRUE(killed_while_moving(old_lib, target, [](FileOps& ops) {
    copy_only(ops);
    kill_at_step(ops, MoveStep::marked);
  }));
  ASSERT_EQ(list_entry_names(target), (std::vector<std::string>{"film_db.json", "latest", "logs", "scans"}));
  // Between the kill and the next start someone puts a file of their own
  // into the new folder.
  put_file(target / "notes.txt", "mine");

  const auto notes = settle_interrupted_move(user_dir);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (LibraryNote{log::Level::warn, undone(target, 0, 4, old_lib)}));
  EXPECT_EQ(tree_of(target), (Tree{{".ostrel-library", "file:an earlier marker"}, {"notes.txt", "file:mine"}}));
  EXPECT_EQ(read_whole_file(disks_->disk() / "new-notes.txt"), "beside");
  EXPECT_EQ(tree_of(old_lib), old_before);
  EXPECT_EQ(library_root().value(), old_lib);
}

TEST_F(MoveRecovery, AStepThatFailsKeepsTheRecordForTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(prepare_copy());
  const fs::path user_dir = user_dir_, old_lib = old_lib_, target = target_;
  ASSERT_TRUE(killed_while_moving(old_lib, target, [](FileOps& ops) {
    copy_only(ops);
    kill_at_step(ops, MoveStep::switched);
  }));
  // The new copy of "logs" is lost meanwhile: its old copy is the only one
  // and stays; and "scans" cannot be deleted this time.
  fs::remove_all(target / "logs");
  FileOps ops = system_file_ops();
  ops.remove_entry = [](const fs::path& p) { return p.filename() == "scans" ? EBUSY : remove_library_entry(p); };

  const auto first = settle_interrupted_move(user_dir, ops);
  EXPECT_EQ(first,
            (std::vector<LibraryNote>{
                {log::Level::warn, fmt::format("[library] kept {}: {} is not there", (old_lib / "logs").string(),
                                               (target / "logs").string())},
                {log::Level::warn, fmt::format("[library] could not delete {}: Device or resource busy (os "
                                               "error 16)",
                                               (old_lib / "scans").string())},
                {log::Level::info, finished(target, 0, 2, old_lib)},
                {log::Level::warn, fmt::format("[library] the interrupted library move to {} is not settled yet; "
                                               "the next start tries again",
                                               target.string())},
            }));
  EXPECT_TRUE(fs::exists(user_dir / "library_move.json"));
  EXPECT_EQ(list_entry_names(old_lib), (std::vector<std::string>{"logs", "scans"}));

  // The next start, with the copy of "logs" back: everything settles.
  fs::copy(old_lib / "logs", target / "logs", fs::copy_options::recursive);
  const auto second = settle_interrupted_move(user_dir);
  EXPECT_EQ(second, (std::vector<LibraryNote>{{log::Level::info, finished(target, 0, 2, old_lib)}}));
  EXPECT_FALSE(fs::exists(user_dir / "library_move.json"));
  EXPECT_FALSE(fs::exists(old_lib));
  EXPECT_EQ(library_root().value(), target);
}

TEST_F(MoveRecovery, ADamagedRecordIsReportedAndNothingIsTouched) {
  ::ostrel::testing::TempHome home("move_recovery_" + name_);
  const fs::path user_dir = home.path() / ".ostrel";
  fill_library(user_dir);
  put_file(user_dir / "library_move.json", R"({"from": "/a", "to": "/b"})");
  const Tree before = tree_of(user_dir);
  const auto notes = settle_interrupted_move(user_dir);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, log::Level::warn);
  EXPECT_TRUE(notes[0].text.starts_with(
      fmt::format("[library] {} is damaged (missing field `way`", (user_dir / "library_move.json").string())))
      << notes[0].text;
  EXPECT_EQ(tree_of(user_dir), before);
}

TEST(MoveRecord, KeepsEveryByteOfPathsAndNames) {
  const MoveRecord record{"/home/ana/.ostrel",
                          std::string("/media/\xff\xfe drive/100%"),
                          MoveWay::copy,
                          true,
                          false,
                          ".ostrel-move-42",
                          {"film_db.json", std::string("r\xc3\xa9sum\xe9"), "50%25", "Ürlaub"}};
  const std::string text = move_record_json(record);
  EXPECT_TRUE(is_valid_utf8(text)) << text;
  EXPECT_NE(text.find("/media/%FF%FE drive/100%25"), std::string::npos) << text;
  EXPECT_NE(text.find("\"50%2525\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Ürlaub\""), std::string::npos) << text;  // UTF-8 stays readable
  const auto back = parse_move_record(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, record);
}

TEST(MoveRecord, RefusesAnUnknownWay) {
  const auto parsed = parse_move_record(
      R"({"from": "/a", "to": "/b", "way": "teleport", "to_existed": false, "to_had_marker": false, "probe": "",)"
      R"( "entries": []})");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, "unknown way \"teleport\"");
}

}  // namespace
}  // namespace ostrel::library
