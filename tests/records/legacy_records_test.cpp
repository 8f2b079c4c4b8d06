// The Legacy decisions and diagnostics: their file form, and the lenient
// reading of the session's "legacy" member, which drops a record that does
// not read instead of failing the roll.
#include "records/legacy_decisions.h"
#include "records/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace ostrel {
namespace {

using records::Value;

// Checks that a roll's decisions survive being written and read, and that a record which does not
// read is dropped whole while the session around it still loads. The builders make a known roll,
// which is written as JSON text, parsed into a Value, altered and dumped again. That text is set
// into a small session between two other members, and the tests compare what the session then
// holds with an expected roll or with none. A session that fails to load is reported on its own,
// so it cannot pass for a dropped record.
RollDecisions small_roll() {
  RollDecisions d;
  d.schema = std::string(legacy_decisions_schema);
  d.reference = {0.5, 1e20, -2.25};
  d.mapping_offset = {-3, 0, 7};
  d.base = {812, 640, 402};
  d.base_path = "explicit";
  d.base_conditioned = {800, 650, 400};
  d.gains = {1024, 1100, 1300};
  d.slope_min = -256;
  d.slope_max = 2048;
  d.frame_count_factor = 12;
  d.hd_enabled = true;
  d.hd_shift = -3;
  return d;
}

// Adds one frame with its subject, info and face filled in, so the tests below have something to
// erase or spoil at each depth. Cases that remove a nested part rely on that part being set here.
RollDecisions roll_with_frame() {
  RollDecisions d = small_roll();
  FrameDecisions f;
  f.index = 4;
  f.x0 = 1000;
  f.x1 = 6800;
  f.exclusion = 255;
  // The lowest int32_t has no positive counterpart in that type, so it shows that the sign and the
  // full range survive the text.
  f.corr = std::numeric_limits<int32_t>::min();
  f.diag.w = 3000;
  // Index 21 is the last of the 22 features. A list that is cut short or shifted by one on its way
  // through the text would lose or move the -9.
  f.diag.features[21] = -9;
  f.diag.subject.count = 1;
  f.diag.subject.score_source = "port";
  f.diag.subject.records.push_back({1, 2, 3, 4, 5, 6});
  // This optional is set while others in the same info, such as threshold, stay empty, so the
  // round trip covers both a value and a null.
  f.diag.subject.info.hist_size = IntPair{64, 48};
  f.diag.subject.info.note = "one piece";
  f.diag.subject.face = FaceDiag{{{0, 3, 77, 12, 250}}, 2, 4096, -5, 131};
  d.frames.push_back(f);
  return d;
}

TEST(LegacyRecords, PrettyTextOfARecordWithoutFrames) {
  RollDecisions d = small_roll();
  // JSON has no NaN, so the middle number is written as null while its neighbours keep their
  // places. Such a text does not read back, as the "reference null" case below shows.
  d.reference[1] = std::nan("");
  EXPECT_EQ(roll_decisions_to_pretty_json(d),
            "{\n"
            "  \"schema\": \"ostrel-legacy/2\",\n"
            "  \"reference\": [\n    0.5,\n    null,\n    -2.25\n  ],\n"
            "  \"mapping_offset\": [\n    -3,\n    0,\n    7\n  ],\n"
            "  \"base\": [\n    812,\n    640,\n    402\n  ],\n"
            "  \"base_path\": \"explicit\",\n"
            "  \"base_conditioned\": [\n    800,\n    650,\n    400\n  ],\n"
            "  \"gains\": [\n    1024,\n    1100,\n    1300\n  ],\n"
            "  \"slope_min\": -256,\n"
            "  \"slope_max\": 2048,\n"
            "  \"frame_count_factor\": 12,\n"
            "  \"hd_enabled\": true,\n"
            "  \"hd_shift\": -3,\n"
            "  \"frames\": []\n"
            "}");
}

TEST(LegacyRecords, EmptySubjectIsWrittenWithEveryMember) {
  FrameDecisions f;
  const std::string text = records::write_json(f);
  // The text begins with two of the four spaces that stand before "subject" and ends with the
  // braces of the subject, the diagnostics and the frame. It matches just when the subject is the
  // last member of the last member.
  const std::string subject =
      "  \"subject\": {\n"
      "      \"count\": 0,\n"
      "      \"records\": [],\n"
      "      \"score_source\": \"\",\n"
      "      \"mask_pixels\": 0,\n"
      "      \"print_w\": 0,\n"
      "      \"print_h\": 0,\n"
      "      \"cx\": 0,\n"
      "      \"cy\": 0,\n"
      "      \"info\": {\n"
      "        \"step\": 0,\n"
      "        \"thumb\": [\n          0,\n          0\n        ],\n"
      "        \"origin\": [\n          0,\n          0\n        ],\n"
      "        \"candidates\": null,\n"
      "        \"cleaned\": null,\n"
      "        \"peaks\": null,\n"
      "        \"kept_peaks\": null,\n"
      "        \"hist_size\": null,\n"
      "        \"threshold\": null,\n"
      "        \"pieces\": null,\n"
      "        \"tolerance\": null,\n"
      "        \"rectangles\": null,\n"
      "        \"kept_rectangles\": null,\n"
      "        \"wide_h\": 0,\n"
      "        \"note\": null\n"
      "      },\n"
      "      \"face\": null\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_TRUE(text.ends_with(subject)) << text;
}

// The session's "legacy" member as a parsed value, for cases that change it.
Value legacy_value(const RollDecisions& d) {
  // A failed parse is reported with EXPECT, since the ASSERT macros need a function returning
  // void. The caller then goes on with a default Value.
  auto v = records::parse_json(roll_decisions_to_pretty_json(d));
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(v).value() : Value{};
}

// The text is pasted in unquoted, so it has to be valid JSON by itself. None comes back both for a
// dropped record and for an unreadable session, but the second has already failed the check below.
std::optional<RollDecisions> read_member(const std::string& legacy_text) {
  // The rest of the session must read whatever the member holds.
  const auto s = read_session_json(R"({"edit_seq": 3, "legacy": )" + legacy_text + R"(, "aspect_auto": true})");
  EXPECT_TRUE(s.ok()) << legacy_text << "\n" << (s.ok() ? "" : s.error().message);
  if (!s.ok()) return std::nullopt;
  // One of these members stands before the record and the other after it, so the reader is shown
  // to have gone on past a record it dropped.
  EXPECT_EQ(s->edit_seq, 3u);
  EXPECT_TRUE(s->aspect_auto);
  return s->legacy;
}

// Builds a fresh full roll for each call, so one case's change cannot leak into the next. The
// change is made on parsed JSON, which allows forms that the structs could not hold, such as 256
// for the exclusion.
std::optional<RollDecisions> read_changed(const std::function<void(Value&)>& change) {
  Value v = legacy_value(roll_with_frame());
  change(v);
  return read_member(v.dump());
}

TEST(LegacyRecords, RoundTripThroughTheSession) {
  const RollDecisions d = roll_with_frame();
  EXPECT_EQ(read_member(roll_decisions_to_pretty_json(d)), d);
  EXPECT_EQ(read_member(roll_decisions_to_pretty_json(small_roll())), small_roll());
}

TEST(LegacyRecords, RecordsThatDoNotReadAreDropped) {
  // Well-formed JSON that is no record: fields missing, the wrong type, or a list that ends too
  // early. The session has to load with each of them.
  for (const char* text : {"{}", "null", "5", "\"ostrel-legacy/2\"", "[]", "[\"ostrel-legacy/2\"]"})
    EXPECT_EQ(read_member(text), std::nullopt) << text;

  // Each case spoils one place of a roll that otherwise reads, so the name tells the cause. A
  // fault at any tested depth costs the whole roll: without mean_luma in the face, the gains are
  // lost too. Some values lie just past a limit: 256 follows the 255 that the round trip accepts,
  // and 2147483648 is one more than the largest int32_t.
  const std::vector<std::pair<const char*, std::function<void(Value&)>>> cases = {
      {"hd_shift missing", [](Value& v) { v.erase("hd_shift"); }},
      {"two gains", [](Value& v) { v["gains"] = {1, 2}; }},
      {"reference null", [](Value& v) { v["reference"][1] = nullptr; }},
      {"slope_min 1.5", [](Value& v) { v["slope_min"] = 1.5; }},
      {"frames not a list", [](Value& v) { v["frames"] = Value::object(); }},
      {"exclusion 256", [](Value& v) { v["frames"][0]["exclusion"] = 256; }},
      {"index -1", [](Value& v) { v["frames"][0]["index"] = -1; }},
      {"frame without corr", [](Value& v) { v["frames"][0].erase("corr"); }},
      {"21 features", [](Value& v) { v["frames"][0]["diag"]["features"].erase(0); }},
      {"diag without w", [](Value& v) { v["frames"][0]["diag"].erase("w"); }},
      {"mask_pixels -5", [](Value& v) { v["frames"][0]["diag"]["subject"]["mask_pixels"] = -5; }},
      {"label 2147483648", [](Value& v) { v["frames"][0]["diag"]["subject"]["records"][0]["label"] = 2147483648u; }},
      {"hist_size of one", [](Value& v) { v["frames"][0]["diag"]["subject"]["info"]["hist_size"] = {5}; }},
      {"info without wide_h", [](Value& v) { v["frames"][0]["diag"]["subject"]["info"].erase("wide_h"); }},
      {"face without mean_luma", [](Value& v) { v["frames"][0]["diag"]["subject"]["face"].erase("mean_luma"); }},
      {"score_source null", [](Value& v) { v["frames"][0]["diag"]["subject"]["score_source"] = nullptr; }},
      // In the array form the optional members must stand, as null.
      {"info as 14 elements",
       [](Value& v) {
         // One number, two pairs, ten nulls and a 6 make 14 elements, so the list ends at wide_h
         // and note has no place. In the object form the same missing note would read as none.
         v["frames"][0]["diag"]["subject"]["info"] =
             Value::array({1, {2, 3}, {4, 5}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, 6});
       }},
      {"subject as 9 elements",
       [](Value& v) {
         Value& s = v["frames"][0]["diag"]["subject"];
         // The right side is built before the assignment, so s["info"] still comes from the old
         // subject. The nine elements stop before the face.
         s = Value::array({0, Value::array(), "", 0, 0, 0, 0, 0, s["info"]});
       }},
  };
  for (const auto& [name, change] : cases) EXPECT_EQ(read_changed(change), std::nullopt) << name;
}

TEST(LegacyRecords, MissingOptionalPartsReadAsNone) {
  // A frame without diagnostics gets the empty ones.
  RollDecisions expected = roll_with_frame();
  // Losing "diag" resets the diagnostics alone; the frame's other values must stay as they were
  // built.
  expected.frames[0].diag = FrameDiag{};
  EXPECT_EQ(read_changed([](Value& v) { v["frames"][0].erase("diag"); }), expected);
  EXPECT_EQ(expected.frames[0].diag.features, (std::array<int32_t, 22>{}));

  // The array form of a frame may end before its diagnostics.
  EXPECT_EQ(read_changed([](Value& v) {
              // The copy is needed because the next statement replaces the very object the twelve
              // values are taken from.
              const Value f = v["frames"][0];
              // The order of these values is what tells the fields apart. Twelve are enough
              // because the diagnostics come last and have a default, unlike the optional tail of
              // info or subject, which must be present as null.
              v["frames"][0] = Value::array({f["index"], f["x0"], f["x1"], f["exclusion"], f["slope"], f["offset"],
                                             f["v"], f["a0"], f["g"], f["aim"], f["latd"], f["corr"]});
            }),
            expected);

  expected = roll_with_frame();
  expected.frames[0].diag.subject = SubjectDiag{};
  EXPECT_EQ(read_changed([](Value& v) { v["frames"][0]["diag"].erase("subject"); }), expected);

  expected = roll_with_frame();
  // A missing face and a null face have to give the same result, so both are compared with this
  // roll.
  expected.frames[0].diag.subject.face.reset();
  EXPECT_EQ(read_changed([](Value& v) { v["frames"][0]["diag"]["subject"].erase("face"); }), expected);
  EXPECT_EQ(read_changed([](Value& v) { v["frames"][0]["diag"]["subject"]["face"] = nullptr; }), expected);

  expected = roll_with_frame();
  // Members not named here stay empty. The replacement object has no hist_size or note, so the 64
  // by 48 and "one piece" of the built roll must be gone as well.
  expected.frames[0].diag.subject.info = SubjectInfo{.step = 2, .thumb = {3, 4}, .origin = {5, 6}, .wide_h = 7};
  EXPECT_EQ(read_changed([](Value& v) {
              v["frames"][0]["diag"]["subject"]["info"] = {{"step", 2}, {"thumb", {3, 4}}, {"origin", {5, 6}},
                                                           {"wide_h", 7}, {"future", "ignored"}};
            }),
            expected);

  // The same, in the array form with every optional member null.
  EXPECT_EQ(read_changed([](Value& v) {
              v["frames"][0]["diag"]["subject"]["info"] =
                  Value::array({2, {3, 4}, {5, 6}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, 7, nullptr});
            }),
            expected);
}

TEST(LegacyRecords, ExtremesAndUnknownKeys) {
  RollDecisions expected = roll_with_frame();
  // These limits pass through text. The largest uint64_t, 18446744073709551615, has no exact
  // double, so reading it by way of a floating point number would change it.
  expected.frames[0].diag.subject.face->kept_for_weights = std::numeric_limits<int64_t>::min();
  expected.frames[0].x1 = std::numeric_limits<uint64_t>::max();
  expected.frames[0].index = std::numeric_limits<uint32_t>::max();
  const auto read = read_changed([](Value& v) {
    v["frames"][0]["diag"]["subject"]["face"]["kept_for_weights"] = std::numeric_limits<int64_t>::min();
    v["frames"][0]["x1"] = std::numeric_limits<uint64_t>::max();
    v["frames"][0]["index"] = std::numeric_limits<uint32_t>::max();
    // Unknown keys are placed at three depths: in a face record, in the frame and in the roll
    // itself.
    v["frames"][0]["diag"]["subject"]["face"]["records"][0]["extra"] = {1, 2};
    v["frames"][0]["later"] = {{"a", nullptr}};
    v["extra"] = "ignored";
  });
  // This has to be an ASSERT, because the result is dereferenced next.
  ASSERT_EQ(read, expected);
  // Unknown keys are not written back.
  const std::string text = roll_decisions_to_pretty_json(*read);
  EXPECT_EQ(text, roll_decisions_to_pretty_json(expected));
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // The digits are checked in the text itself, since comparing two written texts would not show a
  // number spoiled alike in both.
  EXPECT_NE(text.find("\"kept_for_weights\": -9223372036854775808,"), std::string::npos);
}

TEST(LegacyRecords, ArrayFormOfSubjectInfoCarriesEveryMember) {
  // Position decides the member: after step, thumb and origin come four nulls, so [7, 8] is the
  // eighth element and lands in hist_size, and 9 is the fourteenth and lands in wide_h.
  const auto whole = records::read_json<SubjectInfo>("[2, [3, 4], [5, 6], null, null, null, null, [7, 8], null, "
                                                     "null, null, null, null, 9, \"n\"]");
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ(*whole, (SubjectInfo{.step = 2, .thumb = {3, 4}, .origin = {5, 6}, .hist_size = IntPair{7, 8},
                                 .wide_h = 9, .note = "n"}));
  // Inside a subject, the array form may not stop before "note".
  const auto subject = records::read_json<SubjectDiag>(
      "{\"count\": 0, \"records\": [], \"score_source\": \"\", \"mask_pixels\": 0, \"print_w\": 0, "
      "\"print_h\": 0, \"cx\": 0, \"cy\": 0, \"info\": [2, [3, 4], [5, 6], null, null, null, null, null, null, "
      "null, null, null, null, 9]}");
  ASSERT_FALSE(subject.ok());
  // Just the start is compared, which leaves out the place that follows in the message.
  EXPECT_TRUE(subject.error().message.starts_with("invalid length 14, expected struct SubjectInfo with 15 elements"))
      << subject.error().message;
}

}  // namespace
}  // namespace ostrel
