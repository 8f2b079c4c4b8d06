// A roll's session.json: the golden file, the values that stand in for
// missing members, the refusals, and saving and loading in a roll folder.
#include "records/session.h"

#include "base/log.h"

#include "support/log_capture.h"
#include "support/refused_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

const fs::path fixtures = fs::path(OSTREL_SOURCE_DIR) / "tests/records/data/session";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

SessionJson read_ok(std::string_view text) {
  auto s = read_session_json(text);
  EXPECT_TRUE(s.ok()) << text << "\n" << (s.ok() ? "" : s.error().message);
  return s.ok() ? std::move(s).value() : SessionJson{};
}

TEST(SessionGolden, ReadsEveryMemberAndWritesBackByteForByte) {
  const std::string golden = slurp(fixtures / "session.json");
  ASSERT_FALSE(golden.empty());
  const SessionJson s = read_ok(golden);

  // A sample of each part, to know the record is really the file's.
  EXPECT_EQ(s.scan.scanner_uuid, "0000BEEF-12345678-9ABCDEF0");
  EXPECT_EQ(s.scan.frontier_px, 4294967295u);
  EXPECT_TRUE(s.scan.infrared);
  EXPECT_EQ(s.scan.roll_base, (std::array<float, 3>{212.5f, 140.25f, 96.0f}));
  ASSERT_TRUE(s.film && s.film->auto_base);
  EXPECT_EQ(s.film->process, FilmProcess::bw_reversal);
  EXPECT_EQ(s.film->auto_base->from_edge_mm, 6.5f);
  EXPECT_EQ(s.colour.method, ColourMethod::legacy);
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[0].name, "Grandmother's garden / üß");
  EXPECT_EQ(s.frames[0].method, ColourMethod::legacy);
  EXPECT_EQ(s.frames[0].orientation_crop_hash, UINT64_MAX);
  ASSERT_EQ(s.frames[0].elements.size(), 9u);
  EXPECT_EQ(s.frames[0].elements[1], (FrameOp{4, true, TurnEdit{3}}));
  EXPECT_TRUE(std::signbit(std::get<DensityEdit>(s.frames[0].elements[3].set).value));
  EXPECT_EQ(s.frames[1].method, std::nullopt);
  EXPECT_EQ(s.frames[1].scratch, untouched_scratch_repair);
  EXPECT_EQ(s.deleted_frames, (std::vector<float>{1200.5f, 3400.0f}));
  ASSERT_EQ(s.heal_spots.size(), 2u);
  EXPECT_EQ(s.heal_spots[0], (Spot{4100.25f, 512.0f, 6.5f, -14.0f, 3.0f, 12, true}));
  EXPECT_EQ(s.edit_seq, 12u);
  EXPECT_EQ(s.export_fields.exif_copyright, "© 2026");
  EXPECT_EQ(s.dust, (DefectSnapshot{false, true, 0}));
  EXPECT_EQ(s.aspect, (AspectSettings{16, 9}));
  EXPECT_TRUE(s.aspect_auto);
  ASSERT_TRUE(s.legacy);
  ASSERT_EQ(s.legacy->frames.size(), 2u);
  const SubjectDiag& subject = s.legacy->frames[0].diag.subject;
  ASSERT_TRUE(subject.face);
  EXPECT_EQ(subject.face->kept_for_weights, INT64_MIN);
  EXPECT_EQ(subject.info.note, "merged two pieces \"left\"/right\tof centre");
  EXPECT_FALSE(s.legacy->frames[1].diag.subject.face);
  EXPECT_EQ(s.legacy->frames[1].diag.subject.info.hist_size, std::nullopt);

  EXPECT_EQ(session_json_text(s), golden);
}

TEST(SessionGolden, LenientSpellingReadsAsTheSameRecord) {
  // Dropped history entries, unknown keys, old defect key names, integers
  // for floats, keys out of order and a frame method that names none.
  const SessionJson lenient = read_ok(slurp(fixtures / "session-lenient.json"));
  const SessionJson golden = read_ok(slurp(fixtures / "session.json"));
  EXPECT_EQ(lenient, golden);
  EXPECT_EQ(session_json_text(lenient), slurp(fixtures / "session.json"));
}

TEST(SessionDefaults, EmptyObjectIsTheDefaultRecord) {
  const SessionJson s = read_ok("{}");
  EXPECT_EQ(s, SessionJson{});
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.scan, ScanMeta{});
  EXPECT_FALSE(s.film);
  EXPECT_EQ(s.colour, ColourSnapshot{});
  EXPECT_EQ(s.dust, (DefectSnapshot{true, false, 1}));
  EXPECT_EQ(s.scratch, (DefectSnapshot{true, false, 1}));
  EXPECT_TRUE(s.orientation.auto_rotate);
  EXPECT_EQ(s.aspect, (AspectSettings{3, 2}));
  EXPECT_FALSE(s.aspect_auto);
  EXPECT_FALSE(s.legacy);
  // The array form: members after the last element take their defaults.
  SessionJson seven = SessionJson{};
  seven.version = 7;
  EXPECT_EQ(read_ok("[7]"), seven);
}

TEST(SessionDefaults, WritingLeavesOutEmptyHealsAndEditCounter) {
  const std::string text = session_json_text(SessionJson{});
  EXPECT_NE(text.find("\n  \"film\": null,\n  \"colour\": {"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"frames\": [],\n  \"deleted_frames\": [],\n  \"export\": {"), std::string::npos) << text;
  EXPECT_EQ(text.find("heal_spots"), std::string::npos);
  EXPECT_EQ(text.find("edit_seq"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"aspect_auto\": false,\n  \"legacy\": null\n}")) << text;
  EXPECT_EQ(read_ok(text), SessionJson{});
  // Only the scan's roll base stands as null among its absent values.
  EXPECT_NE(text.find("\n  \"scan\": {\n    \"datetime\": \"\",\n    \"name\": \"\",\n    \"twin_check\": \"\",\n"
                      "    \"scanner_uuid\": \"\",\n    \"machine_id\": \"\",\n    \"frontier_px\": 0,\n"
                      "    \"trimmed\": false,\n    \"compacted\": false,\n    \"frame_count\": 0,\n"
                      "    \"pedestal\": 0.0,\n    \"trichrome\": false,\n    \"roll_base\": null\n  },\n"),
            std::string::npos)
      << text;

  SessionJson with;
  with.film = FilmSnapshot{};
  EXPECT_NE(session_json_text(with).find("\n  \"film\": {\n    \"id\": \"\",\n    \"manufacturer\": \"\",\n"
                                         "    \"series\": \"\",\n    \"speed_design\": \"\",\n"
                                         "    \"speed_shot\": \"\",\n    \"developer\": \"\",\n"
                                         "    \"notes\": \"\",\n    \"process\": \"c41\",\n    \"pulse_us\": [\n"
                                         "      0,\n      0,\n      0,\n      0\n    ]\n  },\n"),
            std::string::npos);
  with.film.reset();
  with.edit_seq = 1;
  with.heal_spots.push_back(Spot{1, 2, 3});
  const std::string both = session_json_text(with);
  EXPECT_NE(both.find("\"heal_spots\": [\n    {\n      \"x\": 1.0,\n      \"y\": 2.0,\n      \"r\": 3.0,\n"
                      "      \"dx\": 0.0,\n      \"dy\": 0.0\n    }\n  ],\n  \"edit_seq\": 1,\n"),
            std::string::npos)
      << both;
  EXPECT_EQ(read_ok(both), with);
}

// What a session text reads as, against the default record changed by `set`.
struct DefaultCase {
  const char* text;
  std::function<void(SessionJson&)> set;
};

TEST(SessionDefaults, MissingAndEmptyMembers) {
  const std::vector<DefaultCase> cases = {
      // A missing member and an empty object differ for the defect repairs.
      {R"({"dust": {}})", [](SessionJson& s) { s.dust = {false, false, 1}; }},
      {R"({"scratch": {"preset": 3}})", [](SessionJson& s) { s.scratch = {false, false, 3}; }},
      {R"({"dust": {"dust_remove": true, "dust_mask": true}})", [](SessionJson& s) { s.dust = {true, true, 1}; }},
      {R"({"dust": [true]})", [](SessionJson& s) { s.dust = {true, false, 1}; }},
      {R"({"orientation": {}})", [](SessionJson&) {}},
      {R"({"orientation": {"auto_rotate": false}})", [](SessionJson& s) { s.orientation.auto_rotate = false; }},
      {R"({"aspect": {}})", [](SessionJson&) {}},
      {R"({"aspect": {"ratio_h": 1}})", [](SessionJson& s) { s.aspect = {3, 1}; }},
      {R"({"aspect": [16, 9]})", [](SessionJson& s) { s.aspect = {16, 9}; }},
      {R"({"version": 7, "edit_seq": 18446744073709551615})",
       [](SessionJson& s) {
         s.version = 7;
         s.edit_seq = UINT64_MAX;
       }},
      {R"({"film": null})", [](SessionJson&) {}},
      {R"({"film": {}})", [](SessionJson& s) { s.film = FilmSnapshot{}; }},
      {R"({"film": {"auto_base": null, "zero_gain_mdb": null, "process": {"e6": null}}})",
       [](SessionJson& s) { s.film = FilmSnapshot{.process = FilmProcess::e6}; }},
      {R"({"colour": {}})", [](SessionJson&) {}},
      {R"({"colour": {"method": "LEGACY"}})", [](SessionJson&) {}},
      {R"({"scan": {}})", [](SessionJson&) {}},
      {R"({"scan": {"hdr_ratio": null, "base_level": null, "roll_base": null, "frame_count": 4294967296}})",
       [](SessionJson& s) { s.scan.frame_count = 4294967296u; }},
      {R"({"scan": {"infrared": false, "scanner_model": null}})", [](SessionJson&) {}},
      {R"({"deleted_frames": [1200.5, 3400]})", [](SessionJson& s) { s.deleted_frames = {1200.5f, 3400.0f}; }},
      {R"({"heal_spots": [{"x": 1, "y": 2, "r": 3}, [4, 5, 6]]})",
       [](SessionJson& s) { s.heal_spots = {Spot{1, 2, 3}, Spot{4, 5, 6}}; }},
      {R"({"frames": [{}]})", [](SessionJson& s) { s.frames.emplace_back(); }},
      {R"({"frames": [{"method": "Legacy", "rotation": 9, "steps_off": 3}]})",
       [](SessionJson& s) { s.frames.push_back(FrameSnap{.rotation = 9, .steps_off = 3}); }},
      {R"({"frames": [{"method": {"legacy": null}}]})",
       [](SessionJson& s) { s.frames.push_back(FrameSnap{.method = ColourMethod::legacy}); }},
      {R"({"frames": [{"dust": {}}]})",
       [](SessionJson& s) { s.frames.push_back(FrameSnap{.dust = {false, false, 1}}); }},
      {R"({"unknown": {"a": [1, {"b": null}]}, "unknown": 5})", [](SessionJson&) {}},
  };
  for (const auto& c : cases) {
    SessionJson expected;
    c.set(expected);
    EXPECT_EQ(read_ok(c.text), expected) << c.text;
  }
}

TEST(SessionDefaults, FrameWithEveryMemberAtItsDefault) {
  const FrameSnap f = read_ok(R"({"frames": [{}]})").frames.at(0);
  EXPECT_EQ(f.center_x, 0.0f);
  EXPECT_EQ(f.master, (LevelsSnap{0, 255, 1, 0}));
  EXPECT_EQ(f.b, (LevelsSnap{0, 255, 1, 0}));
  EXPECT_EQ(f.correction, (Correction{0, 0, 0, 0, 1}));
  EXPECT_EQ(f.infrared, (DefectSnapshot{true, false, 1}));
  EXPECT_FALSE(f.method);
  EXPECT_TRUE(f.elements.empty());
  // Written without the keys that are left out at their defaults.
  const std::string text = session_json_text(read_ok(R"({"frames": [{}]})"));
  const size_t start = text.find("\"frames\"");
  const std::string frame = text.substr(start, text.find("\"deleted_frames\"") - start);
  for (const char* key : {"\"method\"", "\"steps_off\"", "\"colour_edited\"", "\"elements\""})
    EXPECT_EQ(frame.find(key), std::string::npos) << key;
  EXPECT_TRUE(frame.ends_with("\"orientation_crop_hash\": 0\n    }\n  ],\n  ")) << frame;
}

TEST(SessionDefaults, EditHistoryDropsEntriesThatDoNotConvert) {
  const SessionJson s = read_ok(R"({"frames": [{"elements": [
      {"seq": 3, "set": "flip_h"}, {"seq": 4, "set": {"turn": 9000}}, 7, [5, true, {"grade": 1.2}],
      {"set": "flip_v"}, {"seq": -1, "set": "flip_v"}, {"seq": 1.5, "set": "flip_v"},
      {"seq": 2, "seq": 7, "set": "flip_v"}, {"seq": 8, "off": null, "set": "flip_v"},
      [9, false], [9, false, "flip_v", 1], {"seq": 10, "set": {"flip_v": true}}, null, "flip_h"]}]})");
  const std::vector<FrameOp> expected = {
      {3, false, FlipHEdit{}}, {5, true, GradeEdit{1.2f}}, {7, false, FlipVEdit{}}};
  EXPECT_EQ(s.frames.at(0).elements, expected);
}

TEST(SessionRefusals, BrokenMembersFailTheWholeFile) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"5", "invalid type: integer `5`, expected struct SessionJson"},
      {"{} x", "trailing characters"},
      {R"({"scan": {}, "scan": {}})", "duplicate field `scan`"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"film": 5})", "invalid type: integer `5`, expected struct FilmSnapshot"},
      {R"({"film": {"speed_design": 400}})", "invalid type: integer `400`, expected a string"},
      {R"({"film": {"process": "C41"}})", "unknown variant `C41`, expected one of `c41`, `bw`, `e6`, `bw-reversal`"},
      {R"({"film": {"pulse_us": [1, 2, 3]}})", "invalid length 3, expected an array of length 4"},
      {R"({"film": {"zero_gain_mdb": -5}})", "invalid value: integer `-5`, expected u32"},
      {R"({"film": {"auto_base": {"read_as": "colour negative", "density": [1, 2, 3], "blank_film": true}}})",
       "missing field `from_edge_mm`"},
      {R"({"film": {"auto_base": ["colour negative", [1, 2, 3], 4.5]}})",
       "invalid length 3, expected struct AutoBaseSnap with 4 elements"},
      {R"({"scan": {"twin_check": null}})", "invalid type: null, expected a string"},
      {R"({"scan": {"hdr_ratio": [1, 2]}})", "invalid length 2, expected an array of length 3"},
      {R"({"scan": {"frontier_px": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"scan": {"infrared": null}})", "invalid type: null, expected a boolean"},
      {R"({"colour": {"method": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"dust": {"remove": true, "dust_remove": false}})", "duplicate field `remove`"},
      {R"({"dust": {"dust_mask": true, "mask": false}})", "duplicate field `mask`"},
      {R"({"scratch": {"preset": 256}})", "invalid value: integer `256`, expected u8"},
      {R"({"aspect": {"ratio_w": -3}})", "invalid value: integer `-3`, expected u32"},
      {R"({"frames": 5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"frames": [5]})", "invalid type: integer `5`, expected struct FrameSnap"},
      {R"({"frames": [{"elements": 5}]})", "invalid type: integer `5`, expected a sequence"},
      {R"({"frames": [{"elements": [{"seq": 1, "set": "flip_v",}]}]})", "trailing comma"},
      {R"({"frames": [{"method": [1, }]})", "expected value"},
      {R"({"frames": [{"master": {"black": 0, "gamma": 1}}]})", "missing field `white`"},
      {R"({"heal_spots": [{"x": 1, "y": 2}]})", "missing field `r`"},
      {R"({"heal_spots": [[1, 2]]})", "invalid length 2, expected struct Spot with 7 elements"},
      {R"({"deleted_frames": [1, "2"]})", "invalid type: string \"2\", expected f32"},
      {R"({"legacy": [1, 2})", "expected `,` or `]`"},
      {R"({"legacy": {"schema": "ostrel-legacy/2"})", "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    const auto s = read_session_json(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_TRUE(s.error().message.starts_with(std::string(c.message) + " at line 1 column "))
        << c.text << "\n" << s.error().message;
  }
}

TEST(SessionRefusals, PlaceCountsLinesAndColumns) {
  const auto s = read_session_json("{\n  \"scan\": {\n    \"frontier_px\": 1.5\n  }\n}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "invalid type: floating point `1.5`, expected u32 at line 3 column 22");
}

// A record listing `count` empty frames, each "{}" followed by ", ".
std::string frames_text(size_t count) {
  std::string text = "{\"frames\": [";
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ", {}";
  return text + "]}";
}

TEST(SessionRefusals, FrameCountIsBoundedWhileReading) {
  static_assert(roll_frames_max == 10'000);
  const std::string refusal = "session.json lists more than 10000 frames, more than any roll of film holds";
  // The element past the limit starts 13 + 4 × 10,000 bytes into the text,
  // and the reader stops there: it builds none of the frames after it, so
  // a huge list costs no more memory than one just over the limit.
  const size_t past_limit = std::string("{\"frames\": [").size() + 4 * roll_frames_max;
  struct Case {
    size_t frames;
    bool reads;
  };
  for (const Case c : {Case{roll_frames_max, true}, Case{roll_frames_max + 1, false}, Case{2'000'000, false}}) {
    SCOPED_TRACE(c.frames);
    const auto read = read_session_json(frames_text(c.frames));
    if (c.reads) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(read->frames.size(), c.frames);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, fmt::format("{} at line 1 column {}", refusal, past_limit));
    }
  }
  // From a parsed value the same limit holds, without a place.
  for (const Case c : {Case{roll_frames_max, true}, Case{roll_frames_max + 1, false}}) {
    SCOPED_TRACE(c.frames);
    const auto parsed = records::parse_json(frames_text(c.frames));
    ASSERT_TRUE(parsed.ok());
    const auto from_value = records::from_value<SessionJson>(*parsed);
    if (c.reads) {
      ASSERT_TRUE(from_value.ok()) << from_value.error().message;
      EXPECT_EQ(from_value->frames.size(), c.frames);
    } else {
      ASSERT_FALSE(from_value.ok());
      EXPECT_EQ(from_value.error().message, refusal);
    }
  }
}

// The peak resident memory of this process so far, in bytes.
size_t peak_resident_bytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

TEST(SessionRefusals, ALegacyRecordThatDoesNotReadCostsNoGenericTree) {
  // Two million empty frames in the Legacy record: 8 MB of text that does
  // not read as the record (a frame's members are required), so the record
  // is dropped and the rest of the file reads. Held as a generic tree
  // first, these empty objects took some 250 MB; read as the record, the
  // first frame ends it.
  const size_t count = 2'000'000;
  std::string text;
  text.reserve(4 * count + 64);
  text += R"({"edit_seq": 3, "legacy": {"frames": [{})";
  for (size_t i = 1; i < count; ++i) text += ", {}";
  text += "]}}";
  const size_t before = peak_resident_bytes();
  const auto read = read_session_json(text);
  const size_t grown = peak_resident_bytes() - before;
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->edit_seq, 3u);
  EXPECT_FALSE(read->legacy.has_value());
  EXPECT_LT(grown, size_t{64} << 20);
}

// ---- the file in its roll folder ----

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    roll_ = fs::temp_directory_path() / fmt::format("ostrel-session-{}-{}", getpid(), counter_++);
    fs::remove_all(roll_);
    fs::create_directories(roll_);
    log_.emplace();
  }
  void TearDown() override {
    log_.reset();
    fs::remove_all(roll_);
  }
  std::vector<std::string> lines() const { return log_->summaries(); }
  std::vector<fs::path> folder_entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(roll_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static SessionJson sample() {
    SessionJson s;
    s.scan.name = "Lakes";
    s.frames.push_back(FrameSnap{.center_x = 3000.5f, .x_end = 6000, .elements = {{1, false, TurnEdit{1}}}});
    s.edit_seq = 1;
    return s;
  }

  fs::path roll_;
  std::optional<testing::LogCapture> log_;
  static inline int counter_ = 0;
};

TEST_F(SessionFile, SavesAndLoadsWithoutLeavingOtherFiles) {
  const SessionJson s = sample();
  ASSERT_TRUE(write_session_json(roll_, s).ok());
  EXPECT_EQ(slurp(roll_ / "session.json"), session_json_text(s));
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"session.json"});
  const auto loaded = load_session_json(roll_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, s);
  // A second save replaces the whole record.
  SessionJson later = s;
  later.frames.clear();
  ASSERT_TRUE(write_session_json(roll_, later).ok());
  EXPECT_EQ(load_session_json(roll_), later);
  EXPECT_TRUE(lines().empty());
}

TEST_F(SessionFile, FailedSaveIsReturnedAndLogged) {
  spill(roll_ / "plain-file", "x");
  const std::vector<fs::path> folders = {roll_ / "no-such-roll", roll_ / "plain-file", "/proc/self"};
  for (const fs::path& folder : folders) {
    log_->clear();
    const auto saved = write_session_json(folder, sample());
    ASSERT_FALSE(saved.ok()) << folder;
    const std::string expected_start = "could not write " + (folder / "session.json").string() + ": ";
    EXPECT_TRUE(saved.error().message.starts_with(expected_start)) << saved.error().message;
    ASSERT_EQ(lines().size(), 1u) << folder;
    EXPECT_EQ(lines()[0], "ERROR ostrel [session] write failed: " + saved.error().message);
  }
  EXPECT_FALSE(fs::exists(roll_ / "no-such-roll"));
}

TEST_F(SessionFile, FullDiskLeavesTheLastGoodRecord) {
  ASSERT_TRUE(write_session_json(roll_, sample()).ok());
  const std::string before = slurp(roll_ / "session.json");

  // A file size limit makes the write stop part-way, as a full disk would.
  SessionJson big = sample();
  big.frames.resize(200);
  struct rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto saved = write_session_json(roll_, big);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message.find("(os error 27)"), std::string::npos) << saved.error().message;
  EXPECT_EQ(slurp(roll_ / "session.json"), before);
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"session.json"});
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].starts_with("ERROR ostrel [session] write failed: could not write ")) << lines()[0];
}

TEST_F(SessionFile, MissingOrEmptyFileGivesNothingQuietly) {
  EXPECT_FALSE(load_session_json(roll_));
  EXPECT_FALSE(load_session_json(roll_ / "no-such-roll"));
  spill(roll_ / "session.json", "");
  EXPECT_FALSE(load_session_json(roll_));
  EXPECT_EQ(folder_entries(), std::vector<fs::path>{"session.json"});
  EXPECT_TRUE(lines().empty());
}

TEST_F(SessionFile, UnreadableFileIsKeptAsideBeforeAnySave) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"film\": 5}", "invalid type: integer `5`, expected struct FilmSnapshot at line 1 column 10"},
      {"{\"scan\": {\"name\": \"\xff\"}}", "it is not UTF-8 text"},
      {frames_text(roll_frames_max + 1),
       fmt::format("session.json lists more than 10000 frames, more than any roll of film holds at line 1 column {}",
                   std::string("{\"frames\": [").size() + 4 * roll_frames_max)},
  };
  for (const Case& c : cases) {
    fs::remove_all(roll_);
    fs::create_directories(roll_);
    log_->clear();
    spill(roll_ / "session.json", c.bytes);

    EXPECT_FALSE(load_session_json(roll_));
    const auto entries = folder_entries();
    ASSERT_EQ(entries.size(), 1u);
    const std::string kept = entries[0].string();
    EXPECT_TRUE(kept.starts_with("session.json.unreadable-")) << kept;
    EXPECT_EQ(slurp(roll_ / kept), c.bytes);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], fmt::format("WARN ostrel [session] {} does not read ({}); moved it aside to {} so that "
                                     "saving cannot replace it",
                                     (roll_ / "session.json").string(), c.reason, (roll_ / kept).string()));

    // The roll goes on with a new record; the user's old one stays.
    ASSERT_TRUE(write_session_json(roll_, SessionJson{}).ok());
    EXPECT_EQ(slurp(roll_ / kept), c.bytes);
    EXPECT_EQ(folder_entries().size(), 2u);
  }
}

TEST_F(SessionFile, APipeOrAnOversizedFileIsNotReadButKeptAside) {
  const fs::path path = roll_ / "session.json";
  for (const auto kind : {testing::Refused::named_pipe, testing::Refused::over_limit}) {
    SCOPED_TRACE(testing::RefusedFile::name(kind));
    fs::remove_all(roll_);
    fs::create_directories(roll_);
    log_->clear();
    const testing::RefusedFile refused(kind, path, session_file_max_bytes);

    EXPECT_FALSE(load_session_json(roll_));
    EXPECT_FALSE(refused.waited_on());
    const auto entries = folder_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].string().starts_with("session.json.unreadable-")) << entries[0];
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], fmt::format("WARN ostrel [session] {} does not read ({}); moved it aside to {} so that "
                                     "saving cannot replace it",
                                     path.string(), refused.reason(), (roll_ / entries[0]).string()));
  }
}

}  // namespace
}  // namespace ostrel
