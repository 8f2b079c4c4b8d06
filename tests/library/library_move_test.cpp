/*
 * Moves whole libraries between real folders and checks what each side holds afterwards. Entries
 * are renamed within one file system and copied between two, or when a rename is refused; only
 * then is the library's pointer switched and the old place cleared. The tests choose the route by
 * where they put the folders and by replacing single calls in FileOps. They take a tree of the
 * files before the move and compare it afterwards, together with library_root. The location is
 * cached in the process, so tests that run several moves with a new home each must reset it first.
 */
#include "library/library_move.h"

#include "library/byte_size.h"
#include "library/library_folders.h"
#include "library/location.h"

#include "library_trees.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::reading;
using testing::tree_of;
using Tree = std::map<std::string, std::string>;

// Two MiB and 500 bytes, so a copy in pieces of a MiB needs more than one and ends with a short
// one. Neighbouring bytes differ, which lets a lost or shifted piece show.
const std::string scan_bytes = [] {
  std::string s(2 * (1u << 20) + 500, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
  return s;
}();

// The film database, a roll with its scan and a log: the bytes a copy moves.
uint64_t fill_library(const fs::path& lib) {
  put_file(lib / "film_db.json", R"({"films": []})");
  put_file(lib / "scans/roll-1/scan.raw", scan_bytes);
  put_file(lib / "scans/roll-1/session.json", "{}");
  put_file(lib / "logs/ostrel.log", "started\n");
  // The literals are the lengths of the three small files above and must change with them: 13 +
  // 2097652 + 2 + 8 = 2097675. The free space and progress checks rely on the exact sum.
  return 13 + scan_bytes.size() + 2 + 8;
}

// The alternate form spells out the causes after the message, which lets the tests check the
// system's reason too.
std::string chain(const Error& e) { return fmt::format("{:#}", e); }

// Offers a place on the disk and one in memory, normally two file systems. Where they are not,
// why_not_distinct returns a reason instead of an empty text.
class LibraryMove : public testing::TwoFileSystemsTest {
 protected:
  void require_two_file_systems() {
    if (const std::string why = disks_->why_not_distinct(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(LibraryMove, OnOneFileSystemEntriesAreRenamed) {
  ::ostrel::testing::TempHome home("library_move_" + name_);
  // The library starts out in the per-user folder itself, the same folder that holds the pointer
  // to a library elsewhere.
  const fs::path user_dir = home.path() / ".ostrel";
  fill_library(user_dir);
  // The relative link leads from scans/roll-1 up to the library's own film database, so it stays
  // valid when both move together.
  fs::create_symlink("../../film_db.json", user_dir / "scans/roll-1/films.json");
  const Tree before = tree_of(user_dir);
  // Equal trees cannot tell a rename from a copy, but the inode number can: a rename keeps it.
  struct stat scans {};
  ASSERT_EQ(::stat((user_dir / "scans").c_str(), &scans), 0);

  const fs::path target = disks_->disk() / "new";
  TransferProgress progress;
  auto moved = move_library(user_dir, target, progress);
  ASSERT_TRUE(moved.ok()) << chain(moved.error());
  // The value of a successful move lists the old entries that could not be deleted, so empty means
  // a full clearance.
  EXPECT_TRUE(moved->empty());

  Tree expected = before;
  // No marker was in the old folder, so this one is written by the move.
  expected[".ostrel-library"] = "file:" + std::string(marker_text);
  EXPECT_EQ(tree_of(target), expected);  // the link is still a link
  struct stat moved_scans {};
  ASSERT_EQ(::stat((target / "scans").c_str(), &moved_scans), 0);
  EXPECT_EQ(moved_scans.st_ino, scans.st_ino);  // renamed, not copied
  // Progress counts copied bytes, and renaming copies none.
  EXPECT_EQ(progress.total, 0u);
  EXPECT_EQ(progress.done, 0u);
  // The per-user folder keeps only the pointer to the new place.
  EXPECT_EQ(list_folder_names(user_dir), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(user_dir / "location.json"));
  // The record of a move under way must not outlive it.
  EXPECT_FALSE(fs::exists(user_dir / "library_move.json"));
  EXPECT_EQ(library_root().value(), target);
}

TEST_F(LibraryMove, AcrossFileSystemsEntriesAreCopiedWithGrowingProgress) {
  require_two_file_systems();
  ::ostrel::testing::TempHome home("library_move_" + name_);
  const fs::path old_lib = disks_->memory() / "lib";
  const uint64_t bytes = fill_library(old_lib);
  put_file(disks_->memory() / "cover.jpg", "cover");
  fs::create_symlink(disks_->memory() / "cover.jpg", old_lib / "scans/roll-1/cover.jpg");
  // Folder links out of the library or back into it are kept as links.
  put_file(disks_->memory() / "archive/roll-0/scan.raw", "old roll");
  fs::create_directory_symlink(disks_->memory() / "archive", old_lib / "scans/archive");
  // This link leads from scans/roll-1 back to the library's top; a copy that followed it would
  // never finish.
  fs::create_directory_symlink("../..", old_lib / "scans/roll-1/library");
  ASSERT_TRUE(set_library_location(old_lib).ok());
  // Taken after set_library_location, so the marker it wrote is part of what the new folder must
  // hold.
  Tree expected = tree_of(old_lib);
  expected["scans/roll-1/cover.jpg"] = "file:cover";  // a link's content is copied
  const Tree archive = tree_of(disks_->memory() / "archive");

  const fs::path target = disks_->disk() / "new";
  TransferProgress progress;
  std::vector<uint64_t> seen;
  FileOps ops = system_file_ops();
  // Notes the progress before each read, which is what an onlooker would see between two pieces.
  ops.read = [&](int fd, void* buf, size_t n) {
    seen.push_back(progress.done);
    return ::read(fd, buf, n);
  };
  auto moved = move_library(old_lib, target, progress, ops);
  ASSERT_TRUE(moved.ok()) << chain(moved.error());
  EXPECT_TRUE(moved->empty());

  EXPECT_EQ(tree_of(target), expected);
  // The 5 bytes are the content of cover.jpg, copied through its link. The marker and whatever
  // lies behind the folder links are not counted.
  EXPECT_EQ(progress.total, bytes + 5);
  EXPECT_EQ(progress.done, bytes + 5);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Nothing is done at the first read and at least two MiB are at the last, so the count grows
  // during the copy and does not jump at its end.
  EXPECT_EQ(seen.front(), 0u);
  EXPECT_GE(seen.back(), 2u << 20);  // moved at least once per MiB
  // The old folder, marker and all, is gone; what its link led to is not.
  EXPECT_FALSE(fs::exists(old_lib));
  EXPECT_TRUE(fs::exists(disks_->memory() / "cover.jpg"));
  EXPECT_EQ(tree_of(disks_->memory() / "archive"), archive);
  EXPECT_EQ(library_root().value(), target);
}

TEST_F(LibraryMove, ACopyThatCannotDeleteTheOldEntriesListsThem) {
  ::ostrel::testing::TempHome home("library_move_" + name_);
  const fs::path old_lib = disks_->disk() / "old";
  fill_library(old_lib);
  ASSERT_TRUE(set_library_location(old_lib).ok());
  const Tree before = tree_of(old_lib);

  // Renames refused (as from a read-only folder): the copy path serves even
  // on one file system.
  FileOps ops = system_file_ops();
  // This hook and remove_entry return the error number itself, unlike read, which returns -1 and
  // sets errno.
  ops.rename = [](const fs::path&, const fs::path&) { return EROFS; };
  // Only scans resists; the other entries are really deleted, so the list must name just this one.
  ops.remove_entry = [](const fs::path& p) { return p.filename() == "scans" ? EACCES : remove_library_entry(p); };
  ::ostrel::testing::LogCapture log;
  const fs::path target = disks_->disk() / "new";
  TransferProgress progress;
  auto moved = move_library(old_lib, target, progress, ops);
  ASSERT_TRUE(moved.ok()) << chain(moved.error());

  // The failed deletion does not fail the move, as the library is already complete in its new
  // place. The leftover is both returned and logged.
  EXPECT_EQ(*moved, std::vector<fs::path>{old_lib / "scans"});
  EXPECT_EQ(log.matching("[library] could not delete"),
            std::vector<std::string>{fmt::format("[library] could not delete {}: Permission denied (os error 13)",
                                                 (old_lib / "scans").string())});
  EXPECT_GT(progress.total, 0u);
  EXPECT_EQ(list_folder_names(old_lib), std::vector<std::string>{"scans"});
  // The marker stays as long as something is left beside it; in the test above, where all could be
  // deleted, it went with the folder.
  EXPECT_TRUE(fs::exists(old_lib / ".ostrel-library"));
  EXPECT_EQ(tree_of(target), before);  // the marker came along as set_library_location's own
  EXPECT_EQ(library_root().value(), target);
}

TEST_F(LibraryMove, TheNewFolderMayHoldOnlyTheLocationFiles) {
  // The trailing slash asks for a folder. Even an empty scans folder makes the target count as
  // occupied.
  const struct {
    const char* held;
    bool accepted;
  } cases[] = {{".ostrel-library", true}, {"location.json", true}, {"notes.txt", false}, {"scans/", false}};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    // Each row has its own home, and a location remembered from the row before would point into
    // the wrong one.
    reset_library_location_cache();
    ::ostrel::testing::TempHome home(fmt::format("library_move_{}_{}", name_, row));
    const fs::path old_lib = disks_->disk() / std::to_string(row) / "old";
    // The increment sits in the last use of row, so the home, the old folder and the new one share
    // a number.
    const fs::path target = disks_->disk() / std::to_string(row++) / "new";
    fill_library(old_lib);
    ASSERT_TRUE(set_library_location(old_lib).ok());
    const std::string held = c.held;
    if (held.ends_with('/')) fs::create_directories(target / held);
    else put_file(target / held, "x");
    // Both sides are recorded after the preparation, so that a refused move can be shown to have
    // touched neither.
    const Tree old_before = tree_of(old_lib);
    const Tree new_before = tree_of(target);

    TransferProgress progress;
    auto moved = move_library(old_lib, target, progress);
    EXPECT_EQ(moved.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(library_root().value(), target);
      EXPECT_EQ(list_folder_names(target), (std::vector<std::string>{"film_db.json", "logs", "scans"}));
    } else {
      EXPECT_EQ(moved.error().message, fmt::format("{} is not empty.", target.string()));
      EXPECT_EQ(tree_of(old_lib), old_before);
      EXPECT_EQ(tree_of(target), new_before);
      EXPECT_EQ(library_root().value(), old_lib);
    }
  }
}

TEST_F(LibraryMove, ATargetInsideTheLibraryOrAroundItIsRefused) {
  ::ostrel::testing::TempHome home("library_move_" + name_);
  const fs::path old_lib = disks_->disk() / "outer" / "old";
  fill_library(old_lib);
  // Covers the whole disk area and not just the library, so a target folder created before the
  // refusal would show as well.
  const Tree before = tree_of(disks_->disk());
  // The rows are a target within the library, the library under another spelling, a folder around
  // it and a relative path. The messages quote the target as it was given, "/." included.
  const struct {
    fs::path target;
    std::string message;
  } cases[] = {
      {old_lib / "scans" / "new", fmt::format("{} is inside the library folder {}; choose a folder outside it.",
                                              (old_lib / "scans/new").string(), old_lib.string())},
      {old_lib / ".", fmt::format("{} is the library folder already.", (old_lib / ".").string())},
      {disks_->disk() / "outer",
       fmt::format("The library folder {} is inside {}; choose a folder that does not hold it.", old_lib.string(),
                   (disks_->disk() / "outer").string())},
      {"films", "the library folder must be an absolute path: films"},
  };
  for (const auto& c : cases) {
    TransferProgress progress;
    auto moved = move_library(old_lib, c.target, progress);
    ASSERT_FALSE(moved.ok()) << c.target;
    EXPECT_EQ(moved.error().message, c.message);
    EXPECT_EQ(tree_of(disks_->disk()), before) << c.target;
  }
}

// One move that fails, and what must be left exactly as it was.
struct Scene {
  fs::path old_lib;
  fs::path target;
  fs::path user_dir;
  // The sum from fill_library, which is also what a copy is expected to need in free space.
  uint64_t bytes = 0;
  // The hooks put in here hold a reference to their Scene, so it must stay in place until the move
  // has returned.
  FileOps ops = system_file_ops();
  TransferProgress progress;
  Tree old_expected;  // what the old folder must hold afterwards
  // Counts the refused renames; the row's expected function reads it after the move.
  int attempts = 0;
};

// One row of the table below. The arrange function runs on a finished library just before the move
// and may change the target, the hooks and the expected tree. The expected function runs after the
// move, so it sees what the hooks have counted.
struct RollbackCase {
  const char* name;
  bool across;      // the old folder in memory, the new one on the disk
  bool new_exists;  // the new folder is there, empty, before the move
  bool cancelled;
  std::function<void(Scene&)> arrange;
  std::function<std::string(const Scene&)> expected;  // the error's whole chain, or its start ending in "..."
};

TEST_F(LibraryMove, EveryFailureBeforeTheSwitchPutsEverythingBack) {
  const fs::path scan_rel = "scans/roll-1/scan.raw";
  // With a plain file in place of the per-user folder, nothing can be created inside it, the
  // move's record included.
  const auto home_is_a_file = [](Scene& s) {
    fs::remove_all(s.user_dir);
    put_file(s.user_dir, "not a folder");
  };
  // The pointer cannot be replaced once the new folder is marked: the switch
  // itself fails, after the entries have reached the new folder.
  const auto pointer_blocked = [](Scene& s) {
    // Waits for the marked step, so the move has done its earlier work undisturbed. A folder then
    // takes the pointer's place, and a file cannot replace it.
    s.ops.after_step = [&s](MoveStep step) {
      if (step != MoveStep::marked) return;
      fs::remove(s.user_dir / "location.json");
      fs::create_directory(s.user_dir / "location.json");
    };
  };
  const auto pointer_error = [](const Scene& s) {
    // The dots make the comparison stop here, leaving the system's own reason open.
    return fmt::format("cannot write {}...", (s.user_dir / "location.json").string());
  };
  const RollbackCase cases[] = {
      {"the new folder cannot be made", false, false, false,
       [](Scene& s) {
         // A plain file as the parent makes creating the target fail with error 20. Since the
         // target itself is changed, the checks after the move look at the new path.
         put_file(s.target.parent_path() / "blocker", "x");
         s.target = s.target.parent_path() / "blocker" / "new";
       },
       [](const Scene& s) {
         return fmt::format("cannot create {}: Not a directory (os error 20)", s.target.string());
       }},
      {"an entry cannot be renamed in eleven attempts", false, false, false,
       [](Scene& s) {
         // Eleven attempts mean ten waits between them; a millisecond each keeps the test short.
         s.ops.retry_delay = std::chrono::milliseconds(1);
         // Other entries are really renamed, so those that moved before scans failed have to come
         // back.
         s.ops.rename = [&s](const fs::path& from, const fs::path& to) {
           if (from.filename() != "scans") return system_file_ops().rename(from, to);
           ++s.attempts;
           return EBUSY;
         };
       },
       [](const Scene& s) {
         EXPECT_EQ(s.attempts, 11);
         return std::string("cannot move scans: Device or resource busy (os error 16)");
       }},
      {"the move's record cannot be written", false, false, false, home_is_a_file,
       [](const Scene& s) { return fmt::format("cannot create {}...", s.user_dir.string()); }},
      {"the switch fails after renaming", false, false, false, pointer_blocked, pointer_error},
      {"the switch fails after copying", true, false, false, pointer_blocked, pointer_error},
      {"the new drive is too small", true, false, false,
       [](Scene& s) { s.ops.free_space = [&s](const fs::path&) -> Result<uint64_t> { return s.bytes - 1; }; },
       [](const Scene& s) {
         // One byte too few is enough for a refusal, so the need is worked out exactly and before
         // anything is copied.
         return fmt::format("Not enough free space in {}: {} needed, {} free.", s.target.string(),
                            format_byte_size(s.bytes), format_byte_size(s.bytes - 1));
       }},
      {"a file cannot be read", true, false, false,
       [](Scene& s) {
         // The link leads nowhere, so there is no content to copy. It is added after the tree was
         // taken, which is why the tree is taken again.
         fs::create_symlink("gone.tif", s.old_lib / "scans/roll-1/broken.tif");
         s.old_expected = tree_of(s.old_lib);
       },
       [](const Scene& s) {
         return fmt::format("cannot read {}: No such file or directory (os error 2)",
                            (s.old_lib / "scans/roll-1/broken.tif").string());
       }},
      {"a file grows while it is copied", true, false, false,
       [&](Scene& s) {
         // The flag lets the file grow just once, at the first read of the scan, when its size has
         // already been noted. The copy then meets 2097652 + 1000 = 2098652 bytes and must report
         // the difference.
         s.ops.read = [&s, scan_rel, grown = false](int fd, void* buf, size_t n) mutable {
           if (!grown && reading(fd, s.old_lib / scan_rel)) {
             std::ofstream(s.old_lib / scan_rel, std::ios::app) << std::string(1000, 'x');
             // The growth comes from outside the move, so putting things back must keep it; the
             // expected tree follows.
             s.old_expected[scan_rel.string()] += std::string(1000, 'x');
             grown = true;
           }
           return ::read(fd, buf, n);
         };
       },
       [&](const Scene&) {
         return fmt::format("{}: copied {} of {} bytes", scan_rel.string(), scan_bytes.size() + 1000,
                            scan_bytes.size());
       }},
      {"a read fails", true, false, false,
       [&](Scene& s) {
         s.ops.read = [&s, scan_rel](int fd, void* buf, size_t n) -> ssize_t {
           if (!reading(fd, s.old_lib / scan_rel)) return ::read(fd, buf, n);
           // Behaves like a failing system read: the number goes into errno and the result is -1.
           errno = EIO;
           return -1;
         };
       },
       [&](const Scene&) { return fmt::format("copying {}: Input/output error (os error 5)", scan_rel.string()); }},
      {"cancelled before the first file", true, false, true, [](Scene& s) { s.progress.cancel = true; },
       [](const Scene&) { return std::string("cancelled"); }},
      {"cancelled inside a file, into a folder that was there", true, true, true,
       [&](Scene& s) {
         // Cancels only after the read has delivered, so the move stops with a file partly written
         // and has to clear it away.
         s.ops.read = [&s, scan_rel](int fd, void* buf, size_t n) {
           const ssize_t got = ::read(fd, buf, n);
           if (reading(fd, s.old_lib / scan_rel)) s.progress.cancel = true;
           return got;
         };
       },
       [&](const Scene&) { return fmt::format("copying {}: cancelled", scan_rel.string()); }},
  };

  int row = 0;
  for (const RollbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves out only the rows that need two file systems; the others still run, and row is not
    // advanced.
    if (c.across && !disks_->why_not_distinct().empty()) {
      std::cout << "skipped \"" << c.name << "\": " << disks_->why_not_distinct() << "\n";
      continue;
    }
    reset_library_location_cache();
    ::ostrel::testing::TempHome home(fmt::format("library_move_{}_{}", name_, row));
    // The row number is still needed for the target below, which is where it is advanced.
    const fs::path place = (c.across ? disks_->memory() : disks_->disk()) / std::to_string(row);
    Scene s;
    s.old_lib = place / "old";
    s.target = disks_->disk() / std::to_string(row++) / "new";
    s.user_dir = home.path() / ".ostrel";
    s.bytes = fill_library(s.old_lib);
    ASSERT_TRUE(set_library_location(s.old_lib).ok());
    if (c.new_exists) fs::create_directories(s.target);
    fs::create_directories(s.target.parent_path());
    // Taken after the location is set, so it holds the marker, and before arrange, which corrects
    // it where it alters the old folder itself.
    s.old_expected = tree_of(s.old_lib);
    c.arrange(s);
    auto moved = move_library(s.old_lib, s.target, s.progress, s.ops);
    ASSERT_FALSE(moved.ok());
    // Must come after the move, because a row may count attempts during it or have changed the
    // target.
    const std::string expected = c.expected(s);
    if (expected.ends_with("..."))
      EXPECT_TRUE(chain(moved.error()).starts_with(expected.substr(0, expected.size() - 3))) << chain(moved.error());
    else EXPECT_EQ(chain(moved.error()), expected);
    // A cancellation is still recognised inside another error, as in "copying
    // scans/roll-1/scan.raw: cancelled".
    EXPECT_EQ(is_cancelled(moved.error()), c.cancelled);
    EXPECT_EQ(tree_of(s.old_lib), s.old_expected);
    // A target made by the move is removed again, while one that was there before stays.
    EXPECT_EQ(fs::exists(s.target), c.new_exists);
    // A missing folder gives an empty tree as well, so this check serves both kinds of row.
    EXPECT_EQ(tree_of(s.target), Tree{});
    EXPECT_EQ(library_root().value(), s.old_lib);
    EXPECT_FALSE(fs::exists(s.user_dir / "library_move.json"));
  }
}

TEST_F(LibraryMove, TheThreadSendsOneOutcomeAndAsksForARepaint) {
  ::ostrel::testing::TempHome home("library_move_" + name_);
  const fs::path old_lib = disks_->disk() / "old";
  fill_library(old_lib);
  ASSERT_TRUE(set_library_location(old_lib).ok());
  const fs::path target = disks_->memory() / "new";

  auto [tx, rx] = chan::unbounded<LibraryMoveEvent>();
  // The callback runs on the other thread and refers to this counter, which is therefore atomic
  // and declared ahead of the thread.
  std::atomic<int> repaints{0};
  Thread thread =
      start_library_move(std::move(tx), old_lib, target, std::make_shared<TransferProgress>(), [&] { ++repaints; });
  // Waits until the thread has sent its outcome, which carries the same list of leftovers as a
  // direct call.
  auto event = rx.recv();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(event->ok()) << chain(event->error());
  EXPECT_TRUE((*event)->empty());
  // The join must come before the last checks: the repaint may be asked for after the event was
  // sent, and the count is final only once the thread has ended.
  thread.join();
  EXPECT_FALSE(rx.recv().has_value());  // no second message; the sender is gone
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(library_root().value(), target);
}

}  // namespace
}  // namespace ostrel::library
