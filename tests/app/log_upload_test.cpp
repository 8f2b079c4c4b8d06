/*
 * Runs the log upload end to end against a loopback HTTP server, with a temporary home in place of
 * the user's own. Most tests fill the logs folder, start an upload directly or through the sharing
 * setting, then compare the requests the server received with the state file left on disk. That
 * state file links one run to the next, as it holds the yes or no, the machine id and the size at
 * which each file was last sent. Selection, scrubbing and decoding are also checked on their own,
 * without a server.
 */
#include "app/log_upload.h"

#include "base/file_io.h"
#include "base/log_files.h"
#include "base/text.h"
#include "library/location.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;

// The same moment as the "started" line in app_log_text. It has to differ from run_stamp(),
// because normal mode skips files that carry the current run's stamp.
constexpr const char* earlier = "20261201-101010";
constexpr const char* scanner_id = "0000ABCD00000001DEADBEEF";

// Adding 16 to the window bits makes zlib accept only gzip framing, so a bare zlib stream fails
// here. The single inflate call with Z_FINISH needs room for the whole result, hence the 64 MiB
// buffer, which is then cut to total_out.
std::string gunzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out(64u << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
void write_file(const fs::path& path, const std::string& text) { ASSERT_EQ(write_whole_file(path, text), 0) << path; }

// The temporary stream is closed at the end of the statement, so a file_size call right after it
// already counts the new bytes.
void append_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// A home with its default library "~/.ostrel" and its "logs" folder.
struct UploadHome {
  // The member home is built before this body runs, so the cached library location is dropped once
  // the temporary home is in place.
  explicit UploadHome(const std::string& name) : home(name) {
    library::reset_library_location_cache();
    fs::create_directories(logs());
  }
  // Drops the cached location again, so the next test does not inherit a path inside this home,
  // which is destroyed right after this body.
  ~UploadHome() { library::reset_library_location_cache(); }
  fs::path user_dir() const { return home.path() / ".ostrel"; }
  fs::path logs() const { return user_dir() / "logs"; }
  fs::path state_path() const { return user_dir() / "log_upload.json"; }
  LogUploadState state() const { return read_log_upload_state(state_path()); }
  // Built anew on each call with no library folder, so the only path rule that can arise is the
  // one for the home.
  LogUploadContext context(const std::string& endpoint) const {
    ScrubSetup scrub = make_scrub_setup(home.path(), std::nullopt);
    return {endpoint, state_path(), logs(), scrub.rules, scrub.user_name};
  }
  // The request headers are checked against values in this text: version, system, serial, firmware
  // and the closing line. The home path occurs exactly once, which lets a test build the scrubbed
  // text with a single replace.
  std::string app_log_text(const std::string& stamp) const {
    return fmt::format(
        "# ostrel 2.1.0 (2.1.0-0-gc2a1368, linux x86_64) log, started 2026-12-01 10:10:10\n"
        "2026-12-01 10:10:11.000 INFO  log file: {}/.ostrel/logs/{}-ostrel.log\n"
        "2026-12-01 10:10:12.000 INFO  scanner {} is VK135-0042, firmware 1.4.2\n"
        "2026-12-01 10:20:00.000 INFO  ostrel closed\n",
        home.path().string(), stamp, scanner_id);
  }
  testing::TempHome home;
};

// The condition is tested before the deadline, so one that already holds succeeds even with a
// limit of zero. The steady clock keeps the limit right when the system time is changed.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Follows one state file through three uploads: a first run that sends two files, a second with
// nothing to do, and a third after one file has grown.
TEST(LogUpload, SendsEarlierRunsOnceAndAgainWhenGrown) {
  UploadHome h("LogUploadSends");
  const std::string app = fmt::format("{}-ostrel.log", earlier);
  const std::string firmware = fmt::format("{}-velket-{}.log", earlier, scanner_id);
  const std::string app_text = h.app_log_text(earlier);
  write_file(h.logs() / app, app_text);
  write_file(h.logs() / firmware, fmt::format("# ostrel 2.1.0 firmware log for scanner {}\nboot\n", scanner_id));
  // Neither this file nor notes.log may be sent: the first belongs to the current run, the second
  // has a name that does not fit the pattern.
  write_file(h.logs() / app_log_file_name(run_stamp()), "# the current run\n");
  write_file(h.logs() / "notes.log", "not a log of this program\n");
  // Starts from a state with an unusable machine id and a record of a file that does not exist.
  // The run has to replace the id, keep the yes and drop the record.
  write_file(h.state_path(), R"({"send": true, "machine": "NOT-AN-ID", "sent": {"19990101-000000-ostrel.log": 5}})");

  LoopbackHttpServer server;
  auto sent = upload_logs(h.context(server.url("/x")), UploadMode::normal, run_stamp());
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(sent.value(), 2u);

  const LogUploadState state = h.state();
  EXPECT_TRUE(is_machine_id(state.machine)) << state.machine;
  EXPECT_EQ(state.send, true);
  // The maps are compared whole, so a leftover 19990101 entry would fail the test too.
  const std::map<std::string, uint64_t> want_sent = {{app, fs::file_size(h.logs() / app)},
                                                     {firmware, fs::file_size(h.logs() / firmware)}};
  EXPECT_EQ(state.sent, want_sent);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The app log goes before the firmware log of the same run, and both land under the scanner's
  // id. The firmware log gets it from its name, or the app log from its text.
  EXPECT_EQ(requests[0].target, fmt::format("/x/{}/{}.gz", scanner_id, app));
  EXPECT_EQ(requests[1].target, fmt::format("/x/{}/{}.gz", scanner_id, firmware));
  struct Want {
    const char* header;
    std::optional<std::string> app, firmware;
  };
  // An empty optional means the header must be absent, not blank. The versions differ because the
  // app log's first line has the long form in brackets and the firmware log's only "2.1.0". The
  // firmware text names no serial, yet its request must carry the same one as the app log's.
  const std::vector<Want> headers = {
      {"Content-Type", "application/gzip", "application/gzip"},
      {"User-Agent", "ostrel/2.1.0 (linux)", "ostrel/2.1.0 (linux)"},
      {"X-Ostrel-Version", "2.1.0-0-gc2a1368", "2.1.0"},
      {"X-Ostrel-Os", "linux x86_64", "linux x86_64"},
      {"X-Ostrel-Machine", state.machine, state.machine},
      {"X-Ostrel-Serial", "VK135-0042", "VK135-0042"},
      {"X-Ostrel-Firmware", "1.4.2", "1.4.2"},
      {"X-Ostrel-Outcome", "closed", std::nullopt},
      {"X-Ostrel-Detail", std::nullopt, std::nullopt},
      {"Cookie", std::nullopt, std::nullopt},
  };
  for (const Want& w : headers) {
    EXPECT_EQ(requests[0].header(w.header), w.app) << w.header;
    EXPECT_EQ(requests[1].header(w.header), w.firmware) << w.header;
  }
  // The length is given because the literal contains zero bytes; without it the string would end
  // after three characters.
  const std::string gzip_header("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
  EXPECT_EQ(requests[0].body.substr(0, 10), gzip_header);
  std::string want_body = app_text;
  // Scrubbing must change nothing in this log but the home path.
  want_body.replace(want_body.find(h.home.path().string()), h.home.path().string().size(), "~");
  EXPECT_EQ(gunzip(requests[0].body), want_body);

  // Nothing new: nothing sent. A grown file goes again, whole.
  ASSERT_TRUE(upload_logs(h.context(server.url("/x")), UploadMode::normal, run_stamp()).ok());
  EXPECT_EQ(server.requests().size(), 2u);
  append_file(h.logs() / app, "2026-12-01 10:30:00.000 INFO  one more line\n");
  sent = upload_logs(h.context(server.url("/x")), UploadMode::normal, run_stamp());
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.value(), 1u);
  ASSERT_EQ(server.requests().size(), 3u);
  // Only the beginning is compared, since the added line follows it. That the old text is there
  // again shows that the file was sent whole and not just its new part.
  EXPECT_EQ(gunzip(server.requests()[2].body).substr(0, want_body.size()), want_body);
  EXPECT_EQ(h.state().sent.at(app), fs::file_size(h.logs() / app));
  // The machine id made in the first run has to stay the same in later ones.
  EXPECT_EQ(h.state().machine, state.machine);
}

// Three entries with fitting names: a link to a private file, a folder and an empty file. Only the
// empty file is listed, and it is then passed over when sending.
TEST(LogUpload, LinksAndOtherEntriesAreNeverRead) {
  UploadHome h("LogUploadLinks");
  write_file(h.home.path() / "secret.txt", "private\n");
  fs::create_symlink(h.home.path() / "secret.txt", h.logs() / fmt::format("{}-ostrel.log", earlier));
  fs::create_directories(h.logs() / "20261202-101010-ostrel.log");
  write_file(h.logs() / "20261203-101010-ostrel.log", "");  // empty: never sent, never recorded
  EXPECT_TRUE(list_log_upload_entries(h.logs()).size() == 1);

  LoopbackHttpServer server;
  auto sent = upload_logs(h.context(server.url("/x")), UploadMode::normal, run_stamp());
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(sent.value(), 0u);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(h.state().sent.empty());
  // The reader refuses the link by itself, even though its target is a readable file, so the
  // protection does not rest on the listing alone.
  EXPECT_FALSE(read_log_file_text(h.logs() / fmt::format("{}-ostrel.log", earlier)).ok());
}

// Normal mode takes earlier runs, newest first, with the app log before the firmware logs and
// those by name. Size 0 is skipped, and so is a file recorded at its present size (7 and 7), while
// 8 against a recorded 2 goes again. Crash mode takes only the files of the current run.
TEST(LogUpload, SelectionByModeSizeAndRecord) {
  const std::string now = "20261217-120000";
  // Velket-B stands before velket-A, and the older runs before the newer, so the expected order
  // cannot come from the input order.
  const std::vector<LogUploadEntry> entries = {
      {"20261201-101010-velket-B.log", "20261201-101010", 5, LogFileKind::firmware},
      {"20261201-101010-velket-A.log", "20261201-101010", 5, LogFileKind::firmware},
      {"20261201-101010-ostrel.log", "20261201-101010", 9, LogFileKind::app},
      {"20261205-101010-ostrel.log", "20261205-101010", 0, LogFileKind::app},
      {"20261206-101010-ostrel.log", "20261206-101010", 7, LogFileKind::app},
      {"20261207-101010-ostrel.log", "20261207-101010", 8, LogFileKind::app},
      {now + "-ostrel.log", now, 3, LogFileKind::app},
      {now + "-velket-A.log", now, 3, LogFileKind::firmware},
  };
  const std::map<std::string, uint64_t> sent = {{"20261206-101010-ostrel.log", 7}, {"20261207-101010-ostrel.log", 2}};
  const auto names = [](const std::vector<LogUploadEntry>& chosen) {
    std::vector<std::string> out;
    for (const auto& e : chosen) out.push_back(e.name);
    return out;
  };
  EXPECT_EQ(names(select_logs_to_send(entries, UploadMode::normal, now, sent)),
            (std::vector<std::string>{"20261207-101010-ostrel.log", "20261201-101010-ostrel.log",
                                      "20261201-101010-velket-A.log", "20261201-101010-velket-B.log"}));
  EXPECT_EQ(names(select_logs_to_send(entries, UploadMode::crash, now, sent)),
            (std::vector<std::string>{now + "-ostrel.log", now + "-velket-A.log"}));
}

// The longer path comes first: the library with 21 characters before "/home/x1/" with 9, and
// "/home/pat" with 9 before "/lib/a" with 6. A trailing slash stays in the rule but does not hide
// the user name, and a bare "/" gives no rule, as it would match in every path.
TEST(LogUpload, ScrubSetupFromHomeAndLibrary) {
  struct Case {
    std::optional<fs::path> home, library;
    std::vector<ScrubRule> rules;
    std::string user;
  };
  const std::vector<Case> cases = {
      {"/home/x1", std::nullopt, {{"/home/x1", "~"}}, "x1"},
      {"/home/x1/", "/media/photos/library", {{"/media/photos/library", "<library>"}, {"/home/x1/", "~"}}, "x1"},
      {"/home/pat", "/lib/a", {{"/home/pat", "~"}, {"/lib/a", "<library>"}}, "pat"},  // equal lengths: home first
      {"/", "/", {}, ""},
      {std::nullopt, std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    const ScrubSetup s = make_scrub_setup(c.home, c.library);
    EXPECT_EQ(s.rules, c.rules) << c.home.value_or("-");
    EXPECT_EQ(s.user_name, c.user) << c.home.value_or("-");
  }
}

// With no rules and no user name only the decoding is left, so the body must equal what utf8_lossy
// gives. The case with the zero byte takes 13 bytes: the 12 written characters and the literal's
// closing zero.
TEST(LogUpload, BodyDecodingReplacesInvalidUtf8LikeTheTextHelper) {
  const std::vector<std::string> cases = {
      "plain ascii line that is longer than one word\n",
      "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x93\xB7 ok",
      "cut \xE2\x80",                          // a sequence cut short at the end
      "\xC0\xAF overlong, \xED\xA0\x80 surrogate",
      "\xF5\xFF\xFE bytes never valid, then 0123456789abcdef",
      "\x80\x80\x80\x80\x80\x80\x80\x80\x80 continuation run",
      std::string("nul \0 inside", 13),
      "",
  };
  for (const std::string& bytes : cases) {
    // Filled as for a file read in one piece, with all bytes in head and middle_bytes left unset.
    LogFileText file;
    file.head = bytes;
    file.size = bytes.size();
    EXPECT_EQ(prepare_log_body(file, {}, ""), utf8_lossy(bytes)) << bytes;
  }
}

TEST(LogUpload, HugeLogsAreReadAsTwoWindows) {
  UploadHome h("LogUploadHuge");
  const fs::path path = h.logs() / fmt::format("{}-ostrel.log", earlier);
  std::string text;
  // Each line is 35 bytes, so about 1.2 million of them make up the 40 MiB, and the number at the
  // front makes each line distinct.
  for (size_t i = 0; text.size() < (40u << 20); ++i) text += fmt::format("{:08} line under /home/x1/scans\n", i);
  write_file(path, text);
  auto file = read_log_file_text(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_TRUE(file->middle_bytes.has_value());
  // Shows that the middle was never held in memory: less than 16 of the 40 MiB is kept, while size
  // still gives the full length.
  EXPECT_LT(file->head.size() + file->tail.size(), 16u << 20);
  EXPECT_EQ(file->size, text.size());
  // Without replacements the windows give exactly the cut of the whole text.
  EXPECT_EQ(prepare_log_body(file.value(), {}, ""), cut_log_text(text));
  const std::vector<ScrubRule> rules = {{"/home/x1", "~"}};
  const std::string body = prepare_log_body(file.value(), rules, "x1");
  EXPECT_EQ(body.find("/home/x1"), std::string::npos);
  // Compares only the start. Scrubbing shortens each line by 7 bytes, so a cut made before it and
  // one made after it need not keep the same lines further on.
  EXPECT_EQ(body.substr(0, 1000), cut_log_text(scrub_log_text(text, rules, "x1")).substr(0, 1000));
  EXPECT_LE(body.size(), log_cut_limit + 100);
}

// Saying yes starts a run by itself. The first run meets a server that answers 500, the second a
// working one, and both use the state stored in between.
TEST(LogUpload, SharingStartsARunThatStopsAtAFailedStatus) {
  UploadHome h("LogUploadSharing");
  write_file(h.logs() / fmt::format("{}-ostrel.log", earlier), h.app_log_text(earlier));
  write_file(h.logs() / "20261130-101010-ostrel.log", h.app_log_text("20261130-101010"));
  testing::LogCapture capture;
  {
    LoopbackHttpServer failing([](const LoopbackHttpServer::Request&) { return 500; });
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", failing.url("/x"));
    set_log_sharing(true);
    // The run works in the background, so it has to end before the server and the variable leave
    // this scope.
    ASSERT_TRUE(wait_until([&] { return !log_upload_running(); }, std::chrono::seconds(30)));
    EXPECT_EQ(failing.requests().size(), 1u);  // the run stops at its first file
  }
  EXPECT_EQ(h.state().send, true);
  // A refused file is not recorded, which is why the second run below sends both files.
  EXPECT_TRUE(h.state().sent.empty());
  EXPECT_EQ(capture.matching("[logs] sending logs to Dervo Engineering turned on").size(), 1u);
  EXPECT_EQ(capture.matching("[logs] sending stopped: the server answered with HTTP status 500").size(), 1u);

  LoopbackHttpServer server;
  testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", server.url("/x/"));
  // Needs no new yes, since the stored one still counts.
  start_log_upload();
  ASSERT_TRUE(wait_until([&] { return !log_upload_running(); }, std::chrono::seconds(30)));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(h.state().sent.size(), 2u);
  EXPECT_EQ(capture.matching("[logs] 2 log file(s) sent to Dervo Engineering").size(), 1u);
  ASSERT_TRUE(stored_log_upload_context().has_value());
  EXPECT_EQ(stored_log_upload_context()->logs_folder, h.logs());
}

// Covers the two ways to stay silent: a no with a working address, then a yes without one. In both
// cases log_upload_running() is already false when the call returns.
TEST(LogUpload, NothingIsSentWithoutAnEndpointOrAYes) {
  UploadHome h("LogUploadOff");
  write_file(h.logs() / fmt::format("{}-ostrel.log", earlier), h.app_log_text(earlier));
  LoopbackHttpServer server;
  testing::LogCapture capture;
  {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", server.url("/x"));
    set_log_sharing(false);
    start_log_upload();
    EXPECT_FALSE(log_upload_running());
  }
  EXPECT_EQ(h.state().send, false);
  EXPECT_EQ(capture.matching("turned off").size(), 1u);
  {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", std::string());
    set_log_sharing(true);
    EXPECT_FALSE(log_upload_running());
  }
  EXPECT_EQ(h.state().send, true);
  EXPECT_TRUE(h.state().machine.empty());  // no run prepared anything
  // Gives a request sent by mistake from the background time to arrive before the server's list is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.requests().empty());
}

// The answer cannot be written, but the change must still be reported, in a single line raised to
// a warning.
TEST(LogUpload, AnAnswerThatCannotBeSavedIsAWarning) {
  UploadHome h("LogUploadUnsaved");
  fs::create_directories(h.state_path());  // a folder where the file should be
  testing::LogCapture capture;
  testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", std::string());
  set_log_sharing(false);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_NE(lines[0].message.find("[logs] sending logs to Dervo Engineering turned off"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::app
