// The scanner's log: the line handler, the run's file with its header and
// caps, and both readers against the emulated scanner's log endpoint.
#include "scanners/firmware_log.h"

#include "base/log_files.h"
#include "base/thread.h"
#include "scanner_fixture.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::scanners {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;
namespace emu = usb::emu;

// Reads in binary, so control bytes and line ends come back as they were written. A file that
// can't be opened gives an empty string, not an error.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file's entries without their time stamps (the header line dropped).
std::vector<std::string> entries(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(contents(p));
  std::string line;
  // Only the header starts the line with "# ". The notice that the file was cut has a time stamp
  // before its "# ", so it passes this test and comes back as an entry.
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) continue;
    // "YYYY-MM-DD HH:MM:SS.mmm " is 24 bytes.
    EXPECT_THAT(line.substr(0, 24), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "));
    // The size check keeps `substr` from throwing on a line shorter than a stamp; such a line
    // fails the expectation above and still yields an empty entry, so the count of entries stays
    // right.
    out.push_back(line.size() > 24 ? line.substr(24) : "");
  }
  return out;
}

// The span only points into the caller's text, so it must be used while that text lives. A literal
// passed here ends at its first NUL byte, as `string_view` measures it that way.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A fresh folder and a scanner identity no other test of this process uses,
// since the set of started files is the process's.
class FirmwareLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::path(OSTREL_TEST_OUT) / ("firmware-log-" + testing::current_test_name());
    // The folder's name depends on the test alone, so files of an earlier run would otherwise
    // still be there and be appended to.
    std::filesystem::remove_all(folder);
    // The counter is static and so runs on from test to test. The readers' fixture further down
    // counts from 0x2000, which keeps the two sets of identities apart.
    static uint32_t next = 0x1000;
    uuid = ScannerUuid{next++, 0xBEEF, 0x1234};
  }
  // A failed opening is recorded and gives null without ending the test, so a caller that goes on
  // to use the file should assert on the pointer first.
  std::shared_ptr<FirmwareLogFile> open() {
    auto f = open_firmware_log_file_in(folder / "logs", uuid);
    EXPECT_TRUE(f.ok());
    return f.ok() ? *f : nullptr;
  }
  std::filesystem::path folder;
  ScannerUuid uuid;
};

TEST(FirmwareLogText, ColourSequencesCompleteWithinTheChunkAreRemoved) {
  struct Case {
    std::string in, out;
  };
  // The second case shows that a sequence may carry several numbers parted by semicolons, or none
  // at all, as in the closing "\x1b[m".
  const std::vector<Case> cases{
      {"\x1b[32m[fw] ok\x1b[0m\n", "[fw] ok\n"},
      {"\x1b[1;31mA\x1b[m", "A"},
      {"cut \x1b[3", "cut \x1b[3"},      // cut by the end of the chunk: kept
      {"\x1b[32xm", "\x1b[32xm"},        // not a colour sequence
      {"\x1b\x1b[0mz", "\x1bz"},         // a lone ESC stays, the sequence after it goes
  };
  for (const Case& c : cases) EXPECT_EQ(strip_colour_sequences(c.in), c.out);
}

TEST(FirmwareLogText, AlertsAreCaseSensitiveAndNeedValidText) {
  struct Case {
    std::string line;
    bool alert;
  };
  // The match is on exact case, and the \xFF makes its line invalid UTF-8, which is enough to rule
  // out a text that would otherwise raise an alert.
  const std::vector<Case> cases{
      {"[i2c]   sensor: no answer on I2C\n", true},
      {"[i2c] SENSOR: NO ANSWER ON I2C\n", false},
      {"[mipi] MIPIerr 3 7 0\n", true},
      {"[sense] LEDs blocked \xFF\n", false},
      {"[sense] LEDs allowed again\n", true},
      {"[fw] stream stopped\n", false},
      {"[fw] frame 3 bad: short\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_firmware_alert(c.line), c.alert) << c.line;
  EXPECT_EQ(firmware_alert_message("[i2c]   sensor: no answer on I2C\n"), "sensor: no answer on I2C");
  // Without a bracketed tag the whole line is the message. The tab and the em space between the
  // words shrink to one blank, and the blanks and newline at the end go.
  EXPECT_EQ(firmware_alert_message("no bracket\t\u2003here  \n"), "no bracket here");
}

TEST_F(FirmwareLogFiles, HeaderOnceThenLinesAcrossChunksWithTheirStamp) {
  testing::LogCapture log;
  auto file = open();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path.filename(), fmt::format("{}-velket-{}.log", run_stamp(), uuid_hex24(uuid)));
  std::string carry;
  // There is no newline yet, so the text waits in `carry` and nothing reaches the file.
  take_firmware_log_bytes(*file, carry, bytes("[fw] first li"), "00001000");
  EXPECT_TRUE(entries(file->path).empty());
  // This chunk completes the first line, holds a whole second one and begins a third. Only the
  // first two are written; "[fw] tail" is left in `carry` for a later chunk.
  take_firmware_log_bytes(*file, carry, bytes("ne\n[i2c]   \x1b[31msensor: no answer on I2C\x1b[0m\n[fw] tail"), "TAG");
  EXPECT_EQ(carry, "[fw] tail");
  EXPECT_THAT(entries(file->path), ElementsAre("[fw] first line", "[i2c]   sensor: no answer on I2C"));
  // The alert bears the tag of the call that completed its line. It loses the "[i2c]" part that
  // the file keeps, while the colour codes are gone from both.
  EXPECT_THAT(log.matching("scanner:"), ElementsAre("[TAG] scanner: sensor: no answer on I2C"));

  auto again = open();  // a second opening in this run appends without a header
  ASSERT_NE(again, nullptr);
  const std::string text = contents(file->path);
  EXPECT_THAT(text, MatchesRegex(fmt::format("# ostrel 2\\.1\\.0 firmware log for scanner {}, started "
                                             "[0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}} [0-9:]{{8}}[+-][0-9]{{4}}\n(.|\n)*",
                                             uuid_hex24(uuid))));
  // The search starts at 1 to pass over the header at position 0, so a hit would be a second
  // header written by the second opening.
  EXPECT_EQ(text.find("# ostrel", 1), std::string::npos);
}

TEST_F(FirmwareLogFiles, ScannerCountsAsStartedOnlyOnceItsHeaderIsWritten) {
  std::filesystem::create_directories(folder);
  // A plain file under the folder's name makes the first opening fail. If that attempt already
  // marked the scanner as started, the next one would take the file for begun and leave out the
  // header.
  std::ofstream(folder / "logs") << "a file where the folder should be";
  EXPECT_FALSE(open_firmware_log_file_in(folder / "logs", uuid).ok());
  std::filesystem::remove(folder / "logs");
  auto file = open();
  ASSERT_NE(file, nullptr);
  EXPECT_THAT(contents(file->path), HasSubstr("# ostrel 2.1.0 firmware log for scanner"));
}

TEST_F(FirmwareLogFiles, OnlyARegularFileOfThatNameIsWrittenTo) {
  const auto path = folder / "logs" / firmware_log_file_name(run_stamp(), uuid);
  std::filesystem::create_directories(path.parent_path());
  const auto outside = folder / "outside.txt";
  std::ofstream(outside) << "keep";
  // A link under the expected name must be refused, not followed; otherwise the scanner's lines
  // would end up in a file outside the log folder.
  std::filesystem::create_symlink(outside, path);
  EXPECT_FALSE(open_firmware_log_file_in(folder / "logs", uuid).ok());
  EXPECT_EQ(contents(outside), "keep");
  std::filesystem::remove(path);
  // Opening a FIFO for writing ordinarily waits until someone reads from it, and nobody does here,
  // so the opening has to fail without waiting.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(open_firmware_log_file_in(folder / "logs", uuid).ok());  // and does not hang
}

TEST_F(FirmwareLogFiles, DeviceTextIsEscapedInOurLogAndKeptRawInTheFile) {
  testing::LogCapture log;
  auto file = open();
  std::string carry;
  // The text after the ESC is a title sequence, not a colour sequence, so stripping leaves it
  // alone and the escaping in our own log has to deal with it.
  take_firmware_log_bytes(*file, carry, bytes("[x] LEDs blocked\x07\x1b]0;title\x07\n"), "T");
  EXPECT_THAT(log.matching("scanner:"), ElementsAre("[T] scanner: LEDs blocked\\x07\\x1b]0;title\\x07"));
  EXPECT_THAT(contents(file->path), HasSubstr("LEDs blocked\x07\x1b]0;title\x07\n"));
}

TEST_F(FirmwareLogFiles, CarryAndFileHaveCaps) {
  auto file = open();
  std::string carry;
  const std::string endless(firmware_log_carry_limit + 10, 'x');
  take_firmware_log_bytes(*file, carry, bytes(endless), "T");
  // A line that outgrows the limit is written out as an entry although no newline came, which
  // keeps `carry` from growing without end.
  EXPECT_TRUE(carry.empty());
  ASSERT_EQ(entries(file->path).size(), 1u);
  EXPECT_EQ(entries(file->path)[0], endless);

  // Of the 40 bytes left, "[fw] short\n" with its 24-byte stamp takes 35, so it still fits. The
  // next line does not, and the notice is written in its place.
  file->size = firmware_log_file_limit - 40;  // as if the run had written this much already
  take_firmware_log_bytes(*file, carry, bytes("[fw] short\n[fw] this line no longer fits in the file\n[fw] more\n"),
                          "T");
  EXPECT_THAT(entries(file->path),
              ElementsAre(endless, "[fw] short",
                          "# firmware log cut at 64 MiB; the scanner's further lines of this run are not kept"));
  take_firmware_log_bytes(*file, carry, bytes("[fw] later\n"), "T");
  // After the notice the file stays closed to further lines, even short ones, and the notice is
  // not repeated.
  EXPECT_EQ(entries(file->path).size(), 3u);
}

TEST_F(FirmwareLogFiles, FailedWriteDropsTheCarry) {
  auto file = open();
  file->fd.reset();  // every write now fails
  std::string carry;
  // Both whole lines fail to be written, and the unfinished "thr" is dropped with them, so no text
  // piles up for a file that can't take it.
  take_firmware_log_bytes(*file, carry, bytes("one\ntwo\nthr"), "T");
  EXPECT_TRUE(carry.empty());
}

TEST(FirmwareLogEndpoint, FoundOnlyInTheActiveConfiguration) {
  const std::vector<uint8_t> d{
      18, 1, 0x20, 3, 0, 0, 0, 9, 0xB4, 0x34, 0xC3, 0, 0, 1, 0, 0, 0, 2,  // device, two configurations
      9, 2, 25, 0, 1, 1, 0, 0x80, 0,                                      // configuration 1
      9, 4, 0, 0, 1, 0xFF, 0, 0, 0,  7, 5, 0x83, 2, 0, 4, 0,               // only 0x83
      9, 2, 25, 0, 1, 2, 0, 0x80, 0,                                      // configuration 2
      9, 4, 0, 0, 1, 0xFF, 0, 0, 0,  7, 5, 0x82, 2, 0, 4, 0,               // 0x82
  };
  EXPECT_FALSE(has_firmware_log_endpoint(d, 1));
  EXPECT_TRUE(has_firmware_log_endpoint(d, 2));
  // Configuration 1 covers bytes 18 to 42, so 40 bytes end inside its endpoint descriptor and
  // configuration 2 is not there to be found. The search must stop at the cut and not trust the
  // lengths.
  EXPECT_FALSE(has_firmware_log_endpoint(std::span(d).first(40), 2));
}

class FirmwareLogReaders : public testing::ClaimedScannerTest {
 protected:
  void SetUp() override {
    ClaimedScannerTest::SetUp();
    library = std::filesystem::path(OSTREL_TEST_OUT) / ("firmware-readers-" + testing::current_test_name());
    std::filesystem::remove_all(library);
    set_library_folder_source([this]() -> Result<std::filesystem::path> { return library; });
    static uint32_t next = 0x2000;
    uuid = ScannerUuid{next++, 1, 2};
  }
  // The source set in `SetUp` holds a pointer to this fixture, so it has to be taken back before
  // the fixture is destroyed.
  void TearDown() override { set_library_folder_source({}); }
  [[nodiscard]] std::filesystem::path log_path() const {
    return library / "logs" / firmware_log_file_name(run_stamp(), uuid);
  }
  std::filesystem::path library;
  ScannerUuid uuid;
};

// Drains on a thread; a drain that hangs is ended by unplugging the
// scanner, which fails its transfers.
bool drain_returns(UsbRuntime& rt, const usb::DeviceHandle& device, const usb::Interface& iface,
                   const ScannerUuid& uuid, const DrainClock& now) {
  return testing::returns_without_hanging([&] { drain_firmware_log(rt, device, iface, uuid, now); }, emu::unplug);
}

TEST_F(FirmwareLogReaders, DrainTakesWhatIsQueuedAndEndsWhenTheEndpointIsIdle) {
  // The last piece has no newline, and the drain ends before one comes, so "[fw] half" does not
  // appear among the file's entries.
  emu::emit_log("\x1b[32m[fw] stream mode 7 started, stepping\x1b[0m\n[fw] stream stopped\n[fw] half");
  // On a clock that stands still the drain's time never runs out: only the
  // idle endpoint can end it.
  const auto frozen = std::chrono::steady_clock::now();
  EXPECT_TRUE(drain_returns(*rt, device, iface, uuid, [frozen] { return frozen; }))
      << "the drain did not end when the endpoint fell idle";
  EXPECT_THAT(entries(log_path()), ElementsAre("[fw] stream mode 7 started, stepping", "[fw] stream stopped"));
}

TEST_F(FirmwareLogReaders, DrainEndsAtItsTimeLimitThoughLinesKeepComing) {
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += fmt::format("[fw] line {}\n", i);
  emu::emit_log(lines);
  // The time is up at the first look after the deadline was set: the
  // drain keeps the line it took and those its queued transfers already
  // hold, and leaves the rest.
  const auto start = std::chrono::steady_clock::now();
  int reads = 0;
  EXPECT_TRUE(drain_returns(*rt, device, iface, uuid, [&] { return reads++ == 0 ? start : start + 1h; }));
  const auto kept = entries(log_path());
  EXPECT_GE(kept.size(), 1u);
  EXPECT_LE(kept.size(), 5u) << "one line taken, at most four more already in the queued transfers";
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), "[fw] line 0");
}

TEST_F(FirmwareLogReaders, DrainWithoutALibraryDoesNothing) {
  set_library_folder_source([]() -> Result<std::filesystem::path> { return fail("no library here"); });
  emu::emit_log("[fw] lost\n");
  drain_firmware_log(*rt, device, iface, uuid);
  // `SetUp` removed the folder, so its absence shows that the drain created nothing once the
  // source had failed.
  EXPECT_FALSE(std::filesystem::exists(library));
}

TEST_F(FirmwareLogReaders, ThreadFollowsTheLogUntilStoppedOrUnplugged) {
  testing::LogCapture log;
  auto file = open_firmware_log_file(uuid);
  ASSERT_TRUE(file.ok());
  // The first round ends by the stop flag, the second by unplugging. That order matters, as the
  // scanner is gone after the second.
  for (bool unplug : {false, true}) {
    // Each round needs new flags, because the stop flag raised in the first would end the second
    // thread at once. The thread uses them by reference, which holds since it is joined within the
    // round.
    const SessionFlags flags = make_session_flags();
    auto t = spawn_named({"velket-log"}, [&, f = *file] { firmware_log_thread("TAG", iface, flags.stop, f, flags.stream_dead); });
    ASSERT_TRUE(t.ok());
    emu::emit_log("[sense] LEDs blocked\n[fw] left in the carry");
    const auto until = std::chrono::steady_clock::now() + 60s;  // only against a hang: the lines come at once
    // The captured log runs on over both rounds, so the second has to wait for two matches; one
    // would already be there from the first.
    while (log.matching("LEDs blocked").size() < (unplug ? 2u : 1u) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    if (unplug) {
      emu::unplug();
    } else {
      flags.stop->store(true);
    }
    t->join();
    // Neither a requested stop nor the loss of the scanner lets the log's thread declare the image
    // stream dead.
    EXPECT_FALSE(flags.stream_dead->load());
  }
  // The unfinished text of the first round is not joined to the first line of the second, so each
  // thread starts with an empty carry.
  EXPECT_THAT(entries(log_path()), ElementsAre("[sense] LEDs blocked", "[sense] LEDs blocked"));
  EXPECT_THAT(log.matching("LEDs blocked"), ElementsAre("[TAG] scanner: LEDs blocked", "[TAG] scanner: LEDs blocked"));
  EXPECT_TRUE(log.matching("endpoint unavailable").empty());
}

}  // namespace
}  // namespace ostrel::scanners
