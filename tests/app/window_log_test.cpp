// The window mode's start-up as a user meets it: the program runs with a
// temporary home folder and no display, so the window cannot open, and the
// run leaves its log behind.
#include "app/process_entry.h"
#include "library/move_record.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the caller's comparison fails instead
// of an exception being thrown.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using ostrel::testing::lines_of;

// `status` is the exit code; it stays -1 when the program could not be spawned or was ended by a
// signal.
struct ProgramRun {
  int status = -1;
  std::vector<std::string> stderr_lines;
};

// Runs the program in window mode with exactly the given environment.
ProgramRun run_window_mode(const std::vector<std::string>& environment, const fs::path& stderr_file) {
  // The pointers lead into the strings of `environment`, which outlive the spawn call. The closing
  // null marks the end of the list.
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  std::string program = OSTREL_BINARY;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file becomes descriptor 2 in the child only; the test's own standard error is untouched.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ProgramRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) == 0) {
    int status = 0;
    // The file is read only after the program has ended, so its last lines are there.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.stderr_lines = lines_of(read_file(stderr_file));
  return run;
}

// Each test gets a home folder named after itself, so tests do not share logs. It is emptied at
// the start and not at the end, so what a failed run left can still be looked at.
class WindowModeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(OSTREL_TEST_OUT) /
            ("window_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }

  // Nothing else is passed on from the test's environment. A display of the session running the
  // tests is therefore not seen, and every start ends with status 1.
  ProgramRun start(std::vector<std::string> extra_env = {}) {
    extra_env.push_back("HOME=" + home_.string());
    extra_env.push_back("PATH=/usr/bin:/bin");
    return run_window_mode(extra_env, home_ / "stderr.txt");
  }

  // The error code turns a missing logs folder into an empty list instead of an exception, which
  // the unavailable-library test relies on. It looks only in the default place, not in a library
  // named by location.json.
  std::vector<fs::path> log_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_ / ".ostrel" / "logs", ec)) files.push_back(e.path());
    return files;
  }

  fs::path home_;
};

const std::regex header_pattern(
    R"(# ostrel 2\.1\.0 \(2\.1\.0-0-gc2a1368, linux x86_64\) log, started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d{4})");
// Level names are padded to five characters, which is why "WARN " and "INFO " end in a space and
// the expected messages have two spaces after them.
const std::regex line_pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (ERROR|WARN |INFO |DEBUG|TRACE) .+)");

// The log lines without their time stamps.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // The stamp is 10 characters of date, a space and 12 of time with milliseconds; the space
    // after it makes 24, so the text kept starts at the level. Lines of another form, such as the
    // header, are dropped.
    if (std::regex_match(l, line_pattern)) out.push_back(l.substr(24));
  }
  return out;
}

TEST_F(WindowModeLog, RunLogHasTheHeaderAndTheSameLinesAsStandardError) {
  // The marker is a folder here and a file in the next test; its presence is what counts.
  fs::create_directories(home_ / ".ostrel" / "no-raw-io");
  const ProgramRun r = start();
  EXPECT_EQ(r.status, 1);  // no display: the window cannot start

  const auto files = log_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}-ostrel\.log)"))) << name;

  const auto file_lines = lines_of(read_file(files[0]));
  // The header and at least four messages: the log file, the USB switch, the system and the final
  // error.
  ASSERT_GE(file_lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(file_lines[0], header_pattern)) << file_lines[0];
  for (size_t i = 1; i < file_lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(file_lines[i], line_pattern)) << file_lines[i];
  }
  const auto logged = messages(file_lines);
  ASSERT_GE(logged.size(), 4u);
  EXPECT_EQ(logged[0], "INFO  log file: " + files[0].string());
  EXPECT_EQ(logged[1], "INFO  USB: WinUSB RAW_IO left off for this run (" + (home_ / ".ostrel" / "no-raw-io").string() +
                           " is present)");
  // rfind() with position 0 can match only at the start, so comparing with 0 tests for a prefix.
  EXPECT_EQ(logged[2].rfind("INFO  system: ", 0), 0u) << logged[2];
  EXPECT_NE(logged[2].find(" GiB memory"), std::string::npos) << logged[2];
  // Other lines may stand between the system line and the error, so the error is looked for at the
  // end and not at a fixed index.
  EXPECT_EQ(logged.back().rfind("ERROR ostrel could not start: ", 0), 0u) << logged.back();

  // Standard error carries the same lines, in the same order, without the header.
  EXPECT_EQ(messages(r.stderr_lines), logged);
  ASSERT_FALSE(r.stderr_lines.empty());
  // This closing line has no time stamp, so messages() left it out of the comparison above.
  EXPECT_EQ(r.stderr_lines.back().rfind("Error: ", 0), 0u);
}

TEST_F(WindowModeLog, LevelWarnDropsTheInfoLinesButNotTheError) {
  fs::create_directories(home_ / ".ostrel");
  std::ofstream(home_ / ".ostrel" / "no-raw-io") << "";
  const ProgramRun r = start({"OSTREL_LOG=Warn"});
  EXPECT_EQ(r.status, 1);
  const auto files = log_files();
  ASSERT_EQ(files.size(), 1u);
  const auto file_lines = lines_of(read_file(files[0]));
  // The header is written whatever the level, and the error is the one message left; the lines
  // about the log file, USB and the system are gone.
  ASSERT_EQ(file_lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(file_lines[0], header_pattern));
  EXPECT_EQ(messages(file_lines)[0].rfind("ERROR ostrel could not start: ", 0), 0u);
  EXPECT_EQ(messages(r.stderr_lines), messages(file_lines));
}

TEST_F(WindowModeLog, AnUnavailableLibraryLogsToStandardErrorOnly) {
  // Neither this folder nor its parent is ever made, which stands for a drive that is not
  // connected.
  const fs::path drive = home_ / "unplugged" / "films";
  fs::create_directories(home_ / ".ostrel");
  std::ofstream(home_ / ".ostrel" / "location.json") << "{\n  \"library\": \"" << drive.string() << "\"\n}";
  const ProgramRun r = start();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(log_files().empty());
  // The start must not create the missing library, or an empty one would appear where the drive
  // belongs.
  EXPECT_FALSE(fs::exists(drive));
  const auto logged = messages(r.stderr_lines);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0], "WARN  no log file (The Ostrel library at " + drive.string() +
                           " is not available. Connect its drive, or choose another library folder in the About "
                           "window (Ctrl+/).); logging to stderr only");
}

TEST_F(WindowModeLog, TheStartSettlesAKilledMoveThenSweepsWhatKilledRunsLeft) {
  const fs::path user_dir = home_ / ".ostrel";
  const fs::path target = home_ / "photos" / "library";
  fs::create_directories(user_dir / "scans" / "roll-1");
  std::ofstream(user_dir / "film_db.json") << "{}";
  std::ofstream(user_dir / "scans" / "roll-1" / "image.tiff") << "tiff";
  const fs::path staging = user_dir / "scans" / ".import-roll-2";
  fs::create_directories(staging);
  // These 14 bytes are the size that the sweep's log line reports below.
  std::ofstream(staging / "image.tiff") << "partial import";
  // An import killed an hour ago.
  const timespec hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {hour_ago, hour_ago};
  // The times are set after the file is written, because creating it would give the folder a new
  // time. Moving "scans" later does not change those of the staging folder.
  ASSERT_EQ(::utimensat(AT_FDCWD, (staging / "image.tiff").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, staging.c_str(), times, 0), 0);
  // A move by renaming, killed when "scans" (holding the staging folder)
  // had reached the new folder and before the pointer was written.
  const library::MoveRecord record{.from = user_dir,
                                   .to = target,
                                   .way = library::MoveWay::rename,
                                   .probe = ".ostrel-move-1",
                                   .entries = {"film_db.json", "scans"}};
  // The record is written into the old folder while both entries are still there, as the plan that
  // the next start reads.
  ASSERT_TRUE(library::write_move_record(user_dir, record).ok());
  fs::create_directories(target);
  // Only one of the two recorded entries has moved, so the undo puts back 1, and a move by
  // renaming leaves no partial copies to remove.
  fs::rename(user_dir / "scans", target / "scans");

  const ProgramRun r = start();
  EXPECT_EQ(r.status, 1);
  const auto files = log_files();
  ASSERT_EQ(files.size(), 1u);
  const auto logged = messages(lines_of(read_file(files[0])));
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged[0], "INFO  log file: " + files[0].string());
  EXPECT_EQ(logged[1], "WARN  [library] an interrupted library move to " + target.string() +
                           " was undone; the library stays in " + user_dir.string() +
                           " (entries put back: 1, partial copies removed: 0)");
  // The sweep comes after the undo: the staging folder is back under the library's "scans" only
  // then, and is named relative to the library.
  EXPECT_EQ(logged[2], "INFO  [library] removed what interrupted runs left: scans/.import-roll-2 (14 B, 14 bytes)");

  // The finished roll survives the undo and the sweep, while the staging folder, the new folder
  // and the record are gone.
  EXPECT_EQ(read_file(user_dir / "scans" / "roll-1" / "image.tiff"), "tiff");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(user_dir / "library_move.json"));
}

// A frame export and an archive export killed in a folder the user chose
// outside the library, and a save of the library's pointer killed in the
// per-user folder (the library lies elsewhere): the start removes what they
// left, and nothing else.
TEST_F(WindowModeLog, TheStartSweepsWhatKilledExportsLeftOutsideTheLibrary) {
  const fs::path user_dir = home_ / ".ostrel";
  const fs::path library = home_ / "library";
  const fs::path frames = home_ / "Pictures" / "roll-1";
  const fs::path backups = home_ / "backups";
  fs::create_directories(user_dir);
  fs::create_directories(library);
  std::ofstream(library / ".ostrel-library") << "marker";
  // The path goes into the JSON as it is, so the test's folder must contain no quotes or
  // backslashes.
  std::ofstream(user_dir / "location.json") << R"({"library": ")" << library.string() << R"("})";
  fs::create_directories(frames);
  fs::create_directories(backups);
  // The sweep learns of folders outside the library from this file: the frames' folder as a whole,
  // but the archive by its full name.
  std::ofstream(user_dir / "last_exports.json") << R"({"frames_folder": ")" << frames.string() << R"(", "archive": ")"
                                                << (backups / "library.zip").string() << R"("})";
  // The child ends at once and is waited for, which gives the number of a process that has ended,
  // to be used in the names of the leftovers.
  const pid_t dead = [] {
    const pid_t child = ::fork();
    // _exit() skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  // With process 4711 the name is ".1.tiff.tmp-4711-0", beside the finished "1.tiff" that must
  // stay.
  const std::string temporary = fmt::format(".1.tiff.tmp-{}-0", dead);
  const std::string pointer_temporary = fmt::format(".location.json.tmp-{}-3", dead);
  std::ofstream(frames / temporary) << "half a frame";
  std::ofstream(frames / "1.tiff") << "the photographer's frame";
  std::ofstream(backups / "library.zip.part") << std::string("PK\x03\x04", 4) << "manifest";
  // It has the same age and the same first bytes as library.zip.part, but last_exports.json does
  // not name its archive, so it must be kept.
  std::ofstream(backups / "other.zip.part") << std::string("PK\x03\x04", 4) << "someone else's";
  std::ofstream(user_dir / pointer_temporary) << "{";
  const timespec hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {hour_ago, hour_ago};
  // The times are set once everything is written, since a later write would make a file look new
  // again.
  for (const fs::path& p :
       {frames / temporary, backups / "library.zip.part", backups / "other.zip.part", user_dir / pointer_temporary})
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;

  const ProgramRun r = start();
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(frames / temporary));
  EXPECT_FALSE(fs::exists(backups / "library.zip.part"));
  EXPECT_FALSE(fs::exists(user_dir / pointer_temporary));
  EXPECT_EQ(read_file(frames / "1.tiff"), "the photographer's frame");
  EXPECT_TRUE(fs::exists(backups / "other.zip.part"));
  std::vector<fs::path> files;
  // The log lies in the library that location.json names, so log_files() would not find it.
  for (const auto& e : fs::directory_iterator(library / "logs")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const auto logged = messages(lines_of(read_file(files[0])));
  // The sizes add up to 25: 12 for the half frame, 4 and 8 for the archive's part, and 1 for the
  // pointer's brace. The pointer comes first, then the frame and the archive, with full paths as
  // they lie outside the library.
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      fmt::format("INFO  [library] removed what interrupted runs left: {}, {}, {} (25 B, 25 bytes)",
                                  (user_dir / pointer_temporary).string(), (frames / temporary).string(),
                                  (backups / "library.zip.part").string())),
            logged.end())
      << "the sweep was not logged: " << fmt::format("{}", fmt::join(logged, "\n"));
}

TEST(NoRawIoMarker, AnyEntryNamedNoRawIoSetsTheSwitch) {
  const fs::path library = fs::path(OSTREL_TEST_OUT) / "no_raw_io_library";
  fs::remove_all(library);
  fs::create_directories(library);
  // A value inherited from the shell would make the check for an unset variable fail.
  unsetenv("NUSB_NO_RAW_IO");
  EXPECT_FALSE(apply_no_raw_io_marker(library));
  EXPECT_EQ(std::getenv("NUSB_NO_RAW_IO"), nullptr);
  // The link exists but its target does not, so the check follows links instead of looking at the
  // name alone.
  fs::create_symlink(library / "elsewhere", library / "no-raw-io");  // dangling: not present
  EXPECT_FALSE(apply_no_raw_io_marker(library));
  fs::create_directories(library / "elsewhere");  // now the link leads somewhere
  EXPECT_TRUE(apply_no_raw_io_marker(library));
  ASSERT_NE(std::getenv("NUSB_NO_RAW_IO"), nullptr);
  EXPECT_STREQ(std::getenv("NUSB_NO_RAW_IO"), "1");
  // The call set the variable for the whole process, so it is removed again for the tests that
  // follow.
  unsetenv("NUSB_NO_RAW_IO");
}

}  // namespace
}  // namespace ostrel::app
