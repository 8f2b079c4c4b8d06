// The start's sweep outside the library: what killed exports left in the
// places the program noted (the last frame export's folder, beside the
// last archive) and what killed saves left in the per-user folder, exactly
// those files and nothing else, not their look-alikes, nor through a link.
#include "library/outside_leftovers.h"

#include "archive_fixture.h"
#include "base/file_io.h"
#include "base/platform.h"
#include "base/replace_file.h"
#include "library/exporter.h"
#include "library/last_exports.h"
#include "library/library_archive_export.h"
#include "library/library_transfer.h"
#include "library/settings_files.h"
#include "library_fixture.h"
#include "library_trees.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testing::ended_process;
using testing::put_file;
using testing::set_changed;
using testing::tree_of;

// The durable writer's calls, with the process killed where it would
// rename its finished temporary over the file.
class KilledBeforeRename final : public DurableWriteCalls {
 public:
  int create_new(const fs::path& path) override { return system_write_calls().create_new(path); }
  int write_all(int fd, std::string_view bytes) override { return system_write_calls().write_all(fd, bytes); }
  int sync(int fd) override { return system_write_calls().sync(fd); }
  int close(int fd) override { return system_write_calls().close(fd); }
  int rename(const fs::path&, const fs::path&) override {
    ::raise(SIGKILL);
    return EINTR;
  }
  void remove(const fs::path& path) override { system_write_calls().remove(path); }
  int open_folder(const fs::path& folder) override { return system_write_calls().open_folder(folder); }
};

// Saves `bytes` as `path` in a child process that is killed before the
// save ends: what a kill of the program at that moment leaves. The name of
// the temporary it left.
std::string killed_save(const fs::path& path, std::string_view bytes) {
  const pid_t child = ::fork();
  if (child == 0) {
    KilledBeforeRename calls;
    (void)replace_file_contents(path, bytes, calls);
    ::_exit(1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not killed";
  const std::string prefix = fmt::format(".{}.tmp-{}-", path.filename().native(), child);
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    if (entry.path().filename().native().starts_with(prefix)) return entry.path().filename().native();
  ADD_FAILURE() << "the killed save of " << path << " left no temporary";
  return {};
}

// Every entry below each folder, by the folder's name and its own path.
std::map<std::string, std::string> trees_of(const std::vector<fs::path>& folders) {
  std::map<std::string, std::string> all;
  for (const fs::path& folder : folders)
    for (const auto& [path, what] : tree_of(folder)) all[(folder / path).native()] = what;
  return all;
}

struct Planted {
  fs::path path;
  enum Kind { file, link, folder } kind = file;
  bool newer = false;    // last changed after the start
  bool removed = false;  // by the sweep
  std::string link_to = {};
};

class OutsideLeftoversTest : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    auto dir = ostrel_user_dir();
    ASSERT_TRUE(dir.ok());
    user_dir_ = dir.value();
    fs::create_directories(user_dir_);
  }

  // Plants each entry, then dates everything in `folders` an hour before
  // `started`, and what a run is still writing a second after it.
  void plant(const std::vector<Planted>& planted, const std::vector<fs::path>& folders, Clock::time_point started) {
    int n = 0;
    for (const Planted& p : planted) {
      fs::create_directories(p.path.parent_path());
      if (p.kind == Planted::link) fs::create_symlink(p.link_to, p.path);
      else if (p.kind == Planted::folder) fs::create_directories(p.path);
      else put_file(p.path, std::string(static_cast<size_t>(10 + 7 * n++), 'x'));
    }
    for (const fs::path& folder : folders)
      for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        set_changed(it->path(), started - std::chrono::hours(1));
    for (const Planted& p : planted)
      if (p.newer) set_changed(p.path, started + std::chrono::seconds(1));
  }

  fs::path user_dir_;
};

TEST_F(OutsideLeftoversTest, RemovesExactlyWhatKilledRunsLeftWhereTheProgramLooks) {
  const std::string dead = std::to_string(ended_process());
  const std::string own = std::to_string(::getpid());
  const fs::path frames = root_ / "Pictures/roll-1";
  const fs::path backups = root_ / "backups";
  const fs::path outside = root_ / "outside";
  fs::create_directories(frames);
  fs::create_directories(backups);
  ASSERT_TRUE(remember_frame_export_folder(frames).ok());
  ASSERT_TRUE(remember_library_archive(backups / "library.zip").ok());
  const LastExports noted = load_last_exports(user_dir_);
  ASSERT_EQ(noted.frames_folder, frames.native());
  ASSERT_EQ(noted.archive, (backups / "library.zip").native());

  // Saves killed as they would have renamed their files: a frame export's
  // image, and the library's pointer in the per-user folder. (One a folder:
  // a save clears the temporaries earlier ones left in its folder.)
  const std::string killed_image = killed_save(frames / "3.tiff", "a frame");
  const std::string killed_pointer = killed_save(user_dir_ / "location.json", "{\"library\": \"/x\"}");

  const std::vector<Planted> planted = {
      // The last frame export's temporaries, and their look-alikes.
      {frames / (".1.tiff.tmp-" + dead + "-0"), Planted::file, false, true},
      {frames / (".2.jpg.tmp-" + dead + "-3"), Planted::file, false, true},
      {frames / (".4.png.tmp-" + dead + "-1"), Planted::file, false, true},
      {frames / (".metadata.json.tmp-" + dead + "-7"), Planted::file, false, true},
      {frames / (".5.tiff.tmp-" + own + "-0")},                        // this process still writes it
      {frames / (".6.tiff.tmp-" + dead + "-2"), Planted::file, true},  // changed since the start
      {frames / ("7.tiff.tmp-" + dead + "-0")},                        // not a temporary's name
      {frames / (".8.tiff.tmp-" + dead + "-x")},
      {frames / ("..tiff.tmp-" + dead + "-0")},      // an image without a name
      {frames / (".notes.txt.tmp-" + dead + "-0")},  // not a file an export writes
      {frames / ".9.tiff.tmp-"},
      {frames / "3.tiff"},  // the photographer's own files
      {frames / "holiday.jpg"},
      {frames / (".10.tiff.tmp-" + dead + "-4"), Planted::link, false, false, "../../outside/kept.tiff"},
      {frames / (".11.png.tmp-" + dead + "-5"), Planted::folder},
      {frames / ("older/.12.tiff.tmp-" + dead + "-0")},  // not the export's folder itself
      // The last archive's working file, and others like it beside it.
      {backups / "other.zip.part"},
      {backups / "library.zip.part.1"},
      {backups / "library.zip"},
      {backups / ("library.zip.tmp-" + dead + "-0")},
      // The per-user folder: killed saves of what the program keeps there.
      {user_dir_ / (".library_move.json.tmp-" + dead + "-2"), Planted::file, false, true},
      {user_dir_ / (".log_upload.json.tmp-" + dead + "-0"), Planted::file, false, true},
      {user_dir_ / (".last_exports.json.tmp-" + own + "-0")},
      {user_dir_ / (".location.json.tmp-" + dead + "-9"), Planted::link, false, false, "../outside/pointer.json"},
      {user_dir_ / ("notes.tmp-" + dead + "-0")},
      // What the links point at.
      {outside / "kept.tiff"},
      {outside / "pointer.json"},
      {outside / (".1.tiff.tmp-" + dead + "-0")},
  };
  const Clock::time_point started = Clock::now() - std::chrono::hours(24);
  const std::vector<fs::path> places = {frames, backups, user_dir_, outside};
  plant(planted, places, started);
  ASSERT_EQ(write_whole_file(backups / "library.zip.part", std::string("PK\x03\x04", 4) + "the manifest"), 0);
  set_changed(backups / "library.zip.part", started - std::chrono::hours(1));

  const auto before = trees_of(places);
  auto expected = before;
  std::vector<std::string> removed = {(frames / killed_image).native(), (user_dir_ / killed_pointer).native(),
                                      (backups / "library.zip.part").native()};
  for (const Planted& p : planted)
    if (p.removed) removed.push_back(p.path.native());
  for (const std::string& path : removed) {
    ASSERT_TRUE(expected.contains(path)) << path;
    expected.erase(path);
  }

  const LeftoverSweep sweep = remove_leftovers_outside_library(user_dir_, started);
  EXPECT_EQ(trees_of(places), expected);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> reported = sweep.removed;
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, removed);
  EXPECT_TRUE(sweep.failed.empty());

  // A second start finds nothing more.
  EXPECT_TRUE(remove_leftovers_outside_library(user_dir_, started).removed.empty());
  EXPECT_EQ(trees_of(places), expected);
}

// The last archive's working file goes only when it is a regular file that
// an archive export wrote: empty, or begun as a ZIP archive.
TEST_F(OutsideLeftoversTest, AnArchivesWorkingFileGoesOnlyWhenItIsOne) {
  const fs::path lib = root_ / "lib";
  ostrel::testing::write_library(lib, {{".ostrel-library", "marker"},
                                       {"film_db.json", R"({"entries": [{"id": "portra"}]})"},
                                       {"scans/lakes/image.tiff", std::string(40'000, 'i')}});
  auto inventory = inspect_transfer_source(TransferSource::folder(lib.string()), std::nullopt);
  ASSERT_TRUE(inventory.ok()) << inventory.error().chain();
  // A whole archive, as it stands the moment before its rename.
  const fs::path made = root_ / "made/library.zip";
  fs::create_directories(made.parent_path());
  TransferProgress progress;
  ASSERT_TRUE(export_library_archive(made, ostrel::testing::choose_everything(*inventory), *inventory, progress).ok());
  ASSERT_EQ(load_last_exports(user_dir_).archive, made.native()) << "the export did not note its archive";
  const std::string archive_bytes = read_whole_file(made).value_or("");
  ASSERT_TRUE(archive_bytes.starts_with("PK\x03\x04"));

  const struct Case {
    const char* name;
    Planted::Kind kind;
    std::string bytes;
    bool newer;
    bool removed;
  } cases[] = {
      {"killed before its rename", Planted::file, archive_bytes, false, true},
      {"killed before its buffer was written", Planted::file, "", false, true},
      {"a photographer's file of that name", Planted::file, "my notes", false, false},
      {"still being written", Planted::file, archive_bytes, true, false},
      {"a link to a working file", Planted::link, "", false, false},
      {"a folder of that name", Planted::folder, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = root_ / "place";
    fs::remove_all(place);
    const fs::path archive = place / "backups/library.zip";
    ASSERT_TRUE(remember_library_archive(archive).ok());
    const Clock::time_point started = Clock::now() - std::chrono::hours(24);
    plant({{archive.native() + ".part", c.kind, c.newer, c.removed, "../target/library.zip.part"},
           {place / "target/library.zip.part"}},
          {place}, started);
    // The link's target is a working file itself: only the link keeps it.
    const fs::path working =
        c.kind == Planted::link ? place / "target/library.zip.part" : fs::path(archive.native() + ".part");
    if (c.kind != Planted::folder) {
      ASSERT_EQ(write_whole_file(working, c.kind == Planted::link ? archive_bytes : c.bytes), 0);
      set_changed(working, c.newer ? started + std::chrono::seconds(1) : started - std::chrono::hours(1));
    }
    auto expected = tree_of(place);
    if (c.removed) expected.erase("backups/library.zip.part");
    const LeftoverSweep sweep = remove_leftovers_outside_library(user_dir_, started);
    EXPECT_EQ(tree_of(place), expected);
    EXPECT_EQ(sweep.removed.size(), c.removed ? 1u : 0u);
  }
}

// The record is outside input like every settings file: one that is not a
// regular file, or larger than a settings file may be, is not read, and the
// folder it would name is left alone.
TEST_F(OutsideLeftoversTest, ARecordThatIsNoSettingsFileIsNotRead) {
  const std::string dead = std::to_string(ended_process());
  const fs::path frames = root_ / "frames";
  const fs::path leftover = frames / (".1.tiff.tmp-" + dead + "-0");
  const fs::path record = user_dir_ / last_exports_file_name;
  const std::string naming = R"({"frames_folder": ")" + frames.native() + R"("})";
  const struct Case {
    const char* name;
    std::function<void()> make;
    bool read;
  } cases[] = {
      {"a record of the largest size read",
       [&] { put_file(record, naming + std::string(settings_file_max_bytes - naming.size(), ' ')); }, true},
      {"a byte larger",
       [&] { put_file(record, naming + std::string(settings_file_max_bytes + 1 - naming.size(), ' ')); }, false},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }, false},
      {"not a record", [&] { put_file(record, "frames_folder = " + frames.native()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    put_file(leftover, "half a frame");
    const Clock::time_point started = Clock::now() + std::chrono::hours(1);
    c.make();
    EXPECT_EQ(load_last_exports(user_dir_).frames_folder, c.read ? frames.native() : "");
    remove_leftovers_outside_library(user_dir_, started);
    EXPECT_EQ(fs::exists(leftover), !c.read);
  }
}

// A frame export notes its folder before it writes there.
TEST_F(OutsideLeftoversTest, AFrameExportNotesItsFolder) {
  const fs::path folder = root_ / "exports/roll";
  fs::create_directories(folder);
  auto [progress_tx, progress_rx] = chan::unbounded<ExportEvent>();
  auto [outcome_tx, outcome_rx] = chan::unbounded<ExportOutcome>();
  ExportJob job;
  job.folder = folder;
  job.progress = std::move(progress_tx);
  job.outcome = std::move(outcome_tx);
  run_export_job(std::move(job));
  EXPECT_TRUE(outcome_rx.recv().has_value());
  EXPECT_EQ(load_last_exports(user_dir_).frames_folder, folder.native());
}

}  // namespace
}  // namespace ostrel::library
