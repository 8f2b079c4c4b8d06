// The start's sweep of what killed runs left in the library: exactly the
// staging folders, working files and export temporaries of runs that ended
// before the start, and nothing else, not even their look-alikes.
#include "library/leftover_sweep.h"

#include "base/thread.h"
#include "library/byte_size.h"

#include "library_trees.h"
#include "support/log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testing::ended_process;
using testing::put_file;
using testing::set_changed;
using testing::tree_of;

struct Planted {
  std::string path;  // below the test's root
  enum Kind { file, link } kind = file;
  bool newer = false;    // last changed after the start
  bool removed = false;  // by the sweep
  std::string link_to = {};
};

class LeftoverSweepTest : public testing::ScratchFolderTest {};

TEST_F(LeftoverSweepTest, RemovesExactlyTheLeftoversOfEndedRunsInsideTheLibrary) {
  const std::string dead = std::to_string(ended_process());
  const std::string own = std::to_string(::getpid());
  const fs::path lib = root_ / "lib";
  const std::vector<Planted> planted = {
      // An import's staging folder, whole, and its look-alikes.
      {"lib/scans/.import-lakes/image.tiff", Planted::file, false, true},
      {"lib/scans/.import-lakes/thumbs/1.png", Planted::file, false, true},
      {"lib/scans/.import-busy/image.tiff", Planted::file, true, false},  // still being written
      {"lib/scans/.import-link", Planted::link, false, false, "../../outside/staged"},
      {"lib/scans/.import-file", Planted::file, false, false},                // not a folder
      {"lib/scans/lakes/.import-x/image.tiff", Planted::file, false, false},  // not in "scans" itself
      // An import's working files, and names it never writes.
      {"lib/film_db.json.part", Planted::file, false, true},
      {"lib/export_settings.json.part", Planted::file, true, false},
      {"lib/logs/2026/old.log.part", Planted::file, false, true},
      {"lib/0123456789abcdef01234567/calibration.json.part", Planted::file, false, true},
      {"lib/0123456789abcdef01234567/uniformiser.tiff.part", Planted::file, false, false},
      {"lib/scans/lakes/heatmap_ir.raw.part", Planted::file, false, false},  // a killed scan's, for the roll
      {"lib/scans/lakes/session.json.part", Planted::file, false, false},
      {"lib/scans/lakes/image.tiff.trim", Planted::file, false, true},  // a killed trim's
      {"lib/scans/rivers/image.tiff.trim", Planted::file, true, false},
      {"lib/scans/hills/image.tiff.trim", Planted::link, false, false, "../../../outside/kept.trim"},
      {"lib/scans/lakes/frames/image.tiff.trim", Planted::file, false, false},  // not a roll's own
      {"lib/scans/image.tiff.trim", Planted::file, false, false},
      {"lib/scans/lakes/session.json.trim", Planted::file, false, false},
      {"lib/notes.part", Planted::file, false, false},
      {"lib/processing_profiles.json.part", Planted::link, false, false, "../outside/profiles.part"},
      // An archive export's working file.
      {"lib/backups/library-2026.zip.part", Planted::file, false, true},
      {"lib/backups/linked.zip.part", Planted::link, false, false, "../../outside/real.zip.part"},
      {"lib/backups/.zip.part", Planted::file, false, false},
      // A frame export's temporaries.
      {"lib/exports/.1.tiff.tmp-" + dead + "-0", Planted::file, false, true},
      {"lib/exports/.2.jpg.tmp-" + dead + "-3", Planted::file, false, true},
      {"lib/exports/.3.png.tmp-" + own + "-0", Planted::file, false, false},  // this process, still running
      {"lib/exports/.4.tiff.tmp-" + dead + "-1", Planted::file, true, false},
      {"lib/exports/.5.tiff.tmp-" + dead + "-x", Planted::file, false, false},
      {"lib/exports/.session.json.tmp-" + dead + "-0", Planted::file, false, false},
      {"lib/.film_db.json.tmp-" + dead + "-0", Planted::file, false, true},  // a killed save of the settings
      {"lib/.export_settings.json.tmp-" + own + "-2", Planted::file, false, false},
      {"lib/.processing_profiles.json.tmp-" + dead + "-1", Planted::file, true, false},
      {"lib/.exif_defaults.json.tmp-" + dead + "-4", Planted::link, false, false, "outside/profiles.part"},
      {"lib/exports/6.tiff.tmp-" + dead + "-0", Planted::file, false, false},
      {"lib/exports/..tiff.tmp-" + dead + "-0", Planted::file, false, false},
      // A link out of the library is not followed.
      {"lib/elsewhere", Planted::link, false, false, "../outside"},
      // Outside the library: the same names stay.
      {"outside/film_db.json.part", Planted::file, false, false},
      {"outside/kept.trim", Planted::file, false, false},
      {"outside/profiles.part", Planted::file, false, false},
      {"outside/real.zip.part", Planted::file, false, false},
      {"outside/staged/image.tiff", Planted::file, false, false},
      {"outside/scans/.import-x/image.tiff", Planted::file, false, false},
      {"outside/.1.tiff.tmp-" + dead + "-0", Planted::file, false, false},
  };
  int n = 0;
  for (const Planted& p : planted) {
    if (p.kind == Planted::link) {
      fs::create_directories((root_ / p.path).parent_path());
      fs::create_symlink(p.link_to, root_ / p.path);
    } else {
      put_file(root_ / p.path, std::string(static_cast<size_t>(10 + 7 * n++), 'x'));
    }
  }
  // Everything was last changed an hour before the start, except what a
  // run is still writing.
  const Clock::time_point started = Clock::now() - std::chrono::hours(24);
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it)
    set_changed(it->path(), started - std::chrono::hours(1));
  for (const Planted& p : planted)
    if (p.newer) set_changed(root_ / p.path, started + std::chrono::seconds(1));

  const auto before = tree_of(root_);
  auto expected = before;
  uint64_t bytes = 0;
  for (const auto& [path, what] : before) {
    const bool removed =
        path == "lib/scans/.import-lakes" || path.starts_with("lib/scans/.import-lakes/") ||
        std::any_of(planted.begin(), planted.end(), [&](const Planted& p) { return p.removed && p.path == path; });
    if (!removed) continue;
    if (what.starts_with("file:")) bytes += what.size() - 5;
    expected.erase(path);
  }

  const LeftoverSweep sweep = remove_killed_run_leftovers(lib, started);
  EXPECT_EQ(tree_of(root_), expected);
  EXPECT_EQ(sweep.removed, (std::vector<std::string>{
                               ".film_db.json.tmp-" + dead + "-0",
                               "0123456789abcdef01234567/calibration.json.part",
                               "backups/library-2026.zip.part",
                               "exports/.1.tiff.tmp-" + dead + "-0",
                               "exports/.2.jpg.tmp-" + dead + "-3",
                               "film_db.json.part",
                               "logs/2026/old.log.part",
                               "scans/.import-lakes",
                               "scans/lakes/image.tiff.trim",
                           }));
  EXPECT_EQ(sweep.bytes, bytes);
  EXPECT_TRUE(sweep.failed.empty());

  ::ostrel::testing::LogCapture log;
  log_leftover_sweep(sweep);
  EXPECT_EQ(log.summaries(),
            std::vector<std::string>{fmt::format(
                "INFO ostrel::library [library] removed what interrupted runs left: .film_db.json.tmp-{0}-0, "
                "0123456789abcdef01234567/calibration.json.part, backups/library-2026.zip.part, "
                "exports/.1.tiff.tmp-{0}-0, exports/.2.jpg.tmp-{0}-3, film_db.json.part, logs/2026/old.log.part, "
                "scans/.import-lakes, scans/lakes/image.tiff.trim ({1}, {2} bytes)",
                dead, format_byte_size(bytes), bytes)});

  // A second start finds nothing more, and says nothing.
  const LeftoverSweep again = remove_killed_run_leftovers(lib, started);
  EXPECT_TRUE(again.removed.empty());
  EXPECT_EQ(leftover_sweep_line(again), std::nullopt);
  EXPECT_EQ(tree_of(root_), expected);
}

// A library of folders nested as deep as a path allows: the sweep walks
// them on a stack of its own, so a thread with a small stack (the address
// sanitizer's frames are larger still) finds the leftovers at the bottom.
TEST_F(LeftoverSweepTest, WalksDeeplyNestedFoldersWithoutDeepCalls) {
  const fs::path lib = root_ / "lib";
  constexpr int depth = 1000;
  std::string nested;
  fs::create_directories(lib);
  for (int i = 0; i < depth; ++i) {
    nested += "d/";
    ASSERT_EQ(::mkdir((lib / nested).c_str(), 0700), 0) << i;
  }
  put_file(lib / nested / "old.zip.part", "half an archive");
  put_file(lib / "scans/.import-deep/image.tiff", "staged");
  const Clock::time_point started = Clock::now() + std::chrono::hours(1);

  LeftoverSweep sweep;
  auto thread = spawn_named(ThreadSpec{.name = "deep-sweep", .stack_bytes = 128u << 10},
                            [&] { sweep = remove_killed_run_leftovers(lib, started); });
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_EQ(sweep.removed, (std::vector<std::string>{nested + "old.zip.part", "scans/.import-deep"}));
  EXPECT_EQ(sweep.bytes, std::string("half an archive").size() + std::string("staged").size());
  EXPECT_FALSE(fs::exists(lib / "scans/.import-deep"));
  EXPECT_TRUE(fs::is_directory(lib / nested));
}

TEST_F(LeftoverSweepTest, ALeftoverThatCannotBeRemovedIsReportedAndKept) {
  const fs::path lib = root_ / "lib";
  put_file(lib / "film_db.json.part", "half");
  put_file(lib / "logs/a.log.part", "half");
  const Clock::time_point started = Clock::now() + std::chrono::hours(1);
  // A folder whose list of names cannot change (as on a read-only disk):
  // an immutable flag binds even the root user; without the right to set
  // it the case cannot be made here.
  const int fd = ::open((lib / "logs").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no file flags here";
  }
  int locked = flags | FS_IMMUTABLE_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &locked) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no immutable folders here";
  }
  const LeftoverSweep sweep = remove_killed_run_leftovers(lib, started);
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(sweep.removed, std::vector<std::string>{"film_db.json.part"});
  EXPECT_EQ(sweep.failed, std::vector<std::string>{"logs/a.log.part: Operation not permitted (os error 1)"});
  EXPECT_TRUE(fs::exists(lib / "logs/a.log.part"));
}

TEST_F(LeftoverSweepTest, ARollSetAsideByAStoppedImportGoesBackToItsEmptyPlace) {
  const fs::path scans = root_ / "lib/scans";
  // Stopped between setting the old copy aside and renaming the new one in:
  // the set-aside folder is the roll's only copy.
  put_file(scans / ".replaced-lakes/image.tiff", "old roll");
  put_file(scans / ".import-lakes/image.tiff", "new roll");
  // Stopped after the new copy took its place: the old one is not put over it.
  put_file(scans / "hills/image.tiff", "new hills");
  put_file(scans / ".replaced-hills/image.tiff", "old hills");
  // A link of that name is not a roll.
  fs::create_directories(root_ / "outside/sea");
  fs::create_directory_symlink("../../outside/sea", scans / ".replaced-sea");
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    set_changed(entry.path(), Clock::now() - std::chrono::hours(1));
  const Clock::time_point started = Clock::now();

  ::ostrel::testing::LogCapture log;
  const LeftoverSweep sweep = remove_killed_run_leftovers(root_ / "lib", started);
  EXPECT_EQ(sweep.put_back, std::vector<std::string>{"scans/lakes"});
  EXPECT_EQ(sweep.removed, std::vector<std::string>{"scans/.import-lakes"});
  auto tree = tree_of(root_);
  EXPECT_EQ(tree["lib/scans/lakes/image.tiff"], "file:old roll");
  EXPECT_FALSE(tree.contains("lib/scans/.replaced-lakes"));
  EXPECT_EQ(tree["lib/scans/hills/image.tiff"], "file:new hills");
  EXPECT_EQ(tree["lib/scans/.replaced-hills/image.tiff"], "file:old hills");
  EXPECT_TRUE(fs::is_symlink(scans / ".replaced-sea"));
  EXPECT_FALSE(fs::exists(scans / "sea"));
  EXPECT_EQ(log.summaries(), std::vector<std::string>{"WARN ostrel::library_transfer [library] put back lakes, which "
                                                      "an unfinished import had set aside"});
}

}  // namespace
}  // namespace ostrel::library
