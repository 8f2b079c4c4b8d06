// The scan start's file steps on a temporary library: the roll folder's
// name, "image.tiff" and the infrared files byte by byte, the free-space
// rule, the even height, a name that is taken, and the machine tag; and a
// refusal for too little room on the window's status line until room is
// made.
#include "gui/scan/run/scan_start.h"

#include "base/file_io.h"
#include "headless_ui.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/scan_file/scan_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Date, time of day and machine tag, joined by hyphens: 8 digits, 6 digits, 8 hex digits. The
// anchors make a longer or shorter name fail.
const std::regex folder_form("^[0-9]{8}-[0-9]{6}-[0-9A-Fa-f]{8}$");
const std::regex tag_form("^[0-9A-Fa-f]{8}$");

// Hands back an empty folder, clearing what an earlier run left, since the tests check that files
// are absent and that folders are empty. Two tests must not share a name, or one would wipe the
// other's files.
fs::path fresh(const std::string& name) {
  const fs::path p = fs::path(OSTREL_TEST_OUT) / "scan_start" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// The stream-buffer iterators keep blanks and line ends, so the size is the file's true length. A
// file that cannot be opened gives an empty vector, which then fails the caller's size check.
std::vector<unsigned char> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number: the bytes 00 0F 00 00 give 15 * 256 = 3840. Each byte is widened
// before its shift so that a high top byte cannot overflow an int. The caller makes sure that at +
// 3 lies inside the vector.
uint32_t u32_at(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the code
// under test reads it.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Reports the same free space for whatever folder is asked about; the other members keep their
// defaults, the clock among them, until a test replaces them.
ScanStartEnv env_with_space(uint64_t free_bytes, const fs::path& machine_id) {
  ScanStartEnv env;
  env.free_space = [free_bytes](const fs::path&) -> Result<uint64_t> { return free_bytes; };
  env.machine_id_path = machine_id;
  return env;
}

TEST(RollFolderName, IsTheUtcTimeAndTheTag) {
  // The leap day ends one second before midnight, so an hour's shift to local time or a wrong
  // calendar would show in the name.
  const struct {
    sys_seconds at;
    const char* expected;
  } cases[] = {
      {sys_days{2026y / December / 18} + 7h + 22min + 55s, "20261218-072255-0a1b2c3d"},
      {sys_days{2000y / February / 29} + 23h + 59min + 59s, "20000229-235959-0a1b2c3d"},
      {sys_seconds{}, "19700101-000000-0a1b2c3d"},
      {sys_days{1969y / July / 20} + 20h, "19700101-000000-0a1b2c3d"},  // before 1970 counts as 1970
  };
  for (const auto& c : cases) {
    const std::string name = roll_folder_name(c.at, "0a1b2c3d");
    EXPECT_EQ(name, c.expected);
    EXPECT_TRUE(std::regex_match(name, folder_form)) << name;
  }
}

// Blanks around the text are dropped, but one inside the first eight characters is not skipped:
// "0123 abcd" gives a random tag, not 0123abcd.
TEST(MachineTag, TakesEightHexDigitsOrARandomTag) {
  const fs::path dir = fresh("machine_tag");
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> tag;      // none: a random tag
  } cases[] = {
      {"plain", "0123abcd4567ef890123abcd4567ef89\n", "0123abcd"},
      {"blanks around", "  \tABCDEF12345\n\n", "ABCDEF12"},
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"short", "abc12\n", std::nullopt},
      {"not hex", "zz345678abcdef\n", std::nullopt},
      {"hex with a gap", "0123 abcd\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    if (c.content) write_text(file, *c.content);
    const std::string first = machine_tag(file);
    EXPECT_TRUE(std::regex_match(first, tag_form)) << first;
    if (c.tag) {
      EXPECT_EQ(first, *c.tag);
    } else {
      EXPECT_NE(machine_tag(file), first) << "each scan gets another random tag";
    }
  }
}

TEST(RollFiles, HeaderAndInfraredFilesAreWrittenWhole) {
  // Only the parent exists here, so making "scans" is left to create_roll_files. The id file
  // stands beside it, which keeps "scans" for roll folders alone.
  const fs::path scans = fresh("files") / "scans";
  const fs::path id = scans.parent_path() / "machine-id";
  write_text(id, "c0ffee42aaaabbbb\n");
  // One byte more than the 538'443'776 that RefusalsLeaveNothingBehind expects to be refused, so
  // this is the smallest amount that passes.
  auto files = create_roll_files(scans, 3840, true, env_with_space(538'443'777, id));
  ASSERT_TRUE(files.ok()) << files.error().message;
  EXPECT_EQ(files->folder.parent_path(), scans);
  const std::string name = files->folder.filename().string();
  EXPECT_TRUE(std::regex_match(name, folder_form)) << name;
  EXPECT_TRUE(name.ends_with("-c0ffee42"));

  const std::vector<unsigned char> image = bytes_of(files->folder / "image.tiff");
  // Nothing follows the header yet: the file ends exactly where the image data will start.
  EXPECT_EQ(image.size(), files->layout->data_start);
  EXPECT_EQ(image.size(), pipeline::scan_file_layout(3840)->data_start);
  const std::vector<unsigned char> head{0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00,
                                        0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Stops the test on a shorter file, where begin() + 16 below would run past the end.
  ASSERT_GE(image.size(), 16u);
  // Compared with bytes written out here, because the next check uses the pipeline's own header
  // function and would still pass if the function and the file changed together.
  EXPECT_EQ(std::vector<unsigned char>(image.begin(), image.begin() + 16), head);
  EXPECT_EQ(*pipeline::scan_file_header_bytes(3840), image) << "the whole empty header";

  const std::vector<unsigned char> ir = bytes_of(files->folder / "ir.raw");
  ASSERT_EQ(ir.size(), 20u);
  EXPECT_EQ(std::string(ir.begin(), ir.begin() + 4), "OIR1");
  EXPECT_EQ(u32_at(ir, 4), 0u);
  EXPECT_EQ(u32_at(ir, 8), 3840u);
  EXPECT_EQ(u32_at(ir, 12), 16u);
  EXPECT_EQ(u32_at(ir, 16), 0u);

  // The map carries the ".part" ending at the start of a scan.
  const std::vector<unsigned char> map = bytes_of(files->folder / "heatmap_ir.raw.part");
  ASSERT_EQ(map.size(), 20u);
  EXPECT_EQ(std::string(map.begin(), map.begin() + 4), "OLH1");
  EXPECT_EQ(u32_at(map, 4), 0u);
  // Half of the scan's 3840. An odd height such as 3841 has no whole half, and it is refused when
  // infrared is wanted.
  EXPECT_EQ(u32_at(map, 8), 1920u);
  EXPECT_EQ(u32_at(map, 12), 0u);
  EXPECT_EQ(u32_at(map, 16), 3840u);

  // Without infrared there are no infrared files, and an odd height passes.
  auto plain = create_roll_files(fresh("files_plain") / "scans", 3841, false, env_with_space(538'443'777, id));
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_FALSE(fs::exists(plain->folder / "ir.raw"));
  EXPECT_FALSE(plain->infrared);
}

TEST(RollFiles, RefusalsLeaveNothingBehind) {
  const fs::path root = fresh("refusals");
  const fs::path id = root / "machine-id";
  write_text(id, "c0ffee42\n");
  // Each case breaks one rule: the odd height comes with enough room, and the short disks come
  // with an even height. "no space" shows that the room is needed without infrared too.
  const struct {
    const char* name;
    uint64_t free_bytes;
    uint32_t height;
    bool infrared;
    std::string error;  // "{}" stands for the folder
  } cases[] = {
      {"one byte short", 538'443'776, 3840, true, "insufficient disk space in {}: 538443776 B free"},
      {"no space", 0, 3840, false, "insufficient disk space in {}: 0 B free"},
      {"odd height", 538'443'777, 3841, true, "the scan's height must be even"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scans = root / c.name / "scans";
    fs::path asked;
    ScanStartEnv env = env_with_space(c.free_bytes, id);
    // Replaces the fixed answer to note which folder was asked about. The folder's name holds the
    // time of the start, so the expected message can only be completed afterwards.
    env.free_space = [&asked, c](const fs::path& folder) -> Result<uint64_t> {
      asked = folder;
      return c.free_bytes;
    };
    auto files = create_roll_files(scans, c.height, c.infrared, env);
    ASSERT_FALSE(files.ok());
    std::string expected = c.error;
    if (const size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, asked.string());
    EXPECT_EQ(files.error().message, expected);
    // This holds for the odd height too, so the folder is made and its space asked for before that
    // refusal.
    EXPECT_EQ(asked.parent_path(), scans) << "the space is asked of the new folder";
    // is_empty throws on a missing path, so "scans" itself has to remain.
    EXPECT_TRUE(fs::is_empty(scans)) << "the folder and its files are removed";
  }
}

// A start refused for too little room says so on the Scan pane until the
// photographer makes room: the line goes at the window's next look at the
// disk (not at every frame, and not before), and it stays while the disk is
// still short; another status line stays whatever the disk holds.
TEST(RollFiles, TheTooLittleRoomLineGoesOnceThereIsRoomAgain) {
  const fs::path library = fresh("room_again");
  fs::create_directories(library / "scans");
  // Shared because env is copied into the window's state: a later change here reaches every copy.
  // Exactly the floor is still too little; one byte more is enough.
  auto free_bytes = std::make_shared<uint64_t>(roll_free_space_floor);
  ScanStartEnv env = env_with_space(0, library / "machine-id");
  env.free_space = [free_bytes](const fs::path&) -> Result<uint64_t> { return *free_bytes; };
  env.library = [library]() -> Result<fs::path> { return library; };
  auto refused = create_roll_files(library / "scans", 3840, false, env);
  ASSERT_FALSE(refused.ok());
  // Taken from a real refusal, as the message names a folder that depends on the time.
  const std::string said = refused.error().message;

  testing::HeadlessUi ui;
  AppState& s = ui.state();
  auto now = std::make_shared<steady_clock::time_point>(steady_clock::now());
  // This clock moves only where the test moves it, so the recheck falls due at known frames.
  s.clock.monotonic = [now] { return *now; };
  s.running.scan_start_env = env;
  s.main_tab = MainTab::Scan;
  s.messages.status = said;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(said)) << "the Scan pane says why the scan did not start";
  *now += 10 * room_recheck_interval;
  ui.settle();
  EXPECT_EQ(s.messages.status, said) << "the disk is still short";

  *free_bytes = roll_free_space_floor + 1;
  // The clock has not moved since the last look, so the new room must go unnoticed in this frame.
  ui.frame();
  EXPECT_EQ(s.messages.status, said) << "the disk was asked again before its time";
  *now += room_recheck_interval;
  ui.settle();
  EXPECT_FALSE(s.messages.status) << "the line stays once there is room";
  EXPECT_FALSE(ui.widgets().find(said));

  // Set while the disk has room, so only the wording can keep this line.
  s.messages.status = "The scanner is busy (calibrating).";
  *now += 10 * room_recheck_interval;
  ui.settle();
  EXPECT_EQ(s.messages.status, "The scanner is busy (calibrating).") << "another line went with the room";
}

TEST(RollFiles, ATakenNameWaitsForTheNextSecond) {
  const fs::path scans = fresh("taken") / "scans";
  const fs::path id = scans.parent_path() / "machine-id";
  write_text(id, "c0ffee42\n");
  const sys_seconds first = sys_days{2026y / December / 18} + 9h;
  fs::create_directories(scans / roll_folder_name(first, "c0ffee42"));
  write_text(scans / roll_folder_name(first, "c0ffee42") / "image.tiff", "someone else's scan");

  ScanStartEnv env = env_with_space(538'443'777, id);
  // 300 ms into the second still gives the name ending 090000-c0ffee42, which is taken; the next
  // free name is 700 ms away.
  system_clock::time_point clock = first + 300ms;
  std::vector<system_clock::time_point> waits;
  env.now = [&clock] { return clock; };
  // Notes the wait and jumps the clock to its end, so no real time passes. If the clock stood
  // still, the second try would meet the same taken name.
  env.sleep_until = [&](system_clock::time_point until) {
    waits.push_back(until);
    clock = until;
  };
  auto files = create_roll_files(scans, 3840, true, env);
  ASSERT_TRUE(files.ok()) << files.error().message;
  EXPECT_EQ(files->folder.filename().string(), roll_folder_name(first + 1s, "c0ffee42"));
  ASSERT_EQ(waits.size(), 1u);
  // The wait ends on the whole second, 09:00:01.000, and not a full second after the first try at
  // 09:00:01.300.
  EXPECT_EQ(waits[0], first + 1s);
  EXPECT_EQ(bytes_of(scans / roll_folder_name(first, "c0ffee42") / "image.tiff").size(), 19u)
      << "the other scan's file is untouched";
}

TEST(RollFiles, InfraredFilesAreNeverWrittenOverAnotherScans) {
  const fs::path folder = fresh("infrared_taken");
  write_text(folder / "ir.raw", "another scan's infrared");
  // Called directly, because create_roll_files picks a folder name that is not taken and would not
  // meet an existing "ir.raw".
  auto files = pipeline::create_infrared_files(folder, 3840);
  ASSERT_FALSE(files.ok());
  // The length of the text written above, so neither a truncated nor a rewritten header of 20
  // bytes would pass.
  EXPECT_EQ(bytes_of(folder / "ir.raw").size(), 23u) << "left as it was";
  EXPECT_FALSE(fs::exists(folder / "heatmap_ir.raw.part"));
}

}  // namespace
}  // namespace ostrel::gui
