// Validation of a decoded bundle: each message on a full bundle broken in
// one way, the order in which the checks run, and the tables built on the
// way (colour tables, hd table, gradation curves, face templates, gains).
#include "legacy/tables/validation.h"

#include "test_bundle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::legacy {
namespace {

using testing::full_test_bundle;

// Four side x side templates whose entries count up from `first`.
std::vector<std::vector<I64List>> four_templates(size_t side, int64_t first = 0) {
  // Numbering runs on from one template to the next, so a single expected value pins down
  // template, row and column. With side 10 and first 1, the first template holds 1 to 100 and the
  // last entry of the fourth is 400.
  std::vector<std::vector<I64List>> out(4, std::vector<I64List>(side, I64List(side)));
  int64_t v = first;
  for (auto& t : out)
    for (auto& row : t)
      for (auto& e : row) e = v++;
  return out;
}

// Turns the outcome into one string. An accepted bundle gives a marker that matches no expected
// message, so a missing refusal shows up as an ordinary mismatch and error() is not read from a
// result that succeeded.
std::string refusal(Bundle bundle) {
  auto tables = validate_legacy_tables(std::move(bundle));
  return tables.ok() ? std::string("[accepted]") : tables.error().message;
}

// One way of spoiling a bundle. The name only labels a failure; the message is compared whole, so
// any change of wording in the validator has to be repeated here.
struct Broken {
  const char* name;
  std::function<void(Bundle&)> change;
  std::string message;
};

void expect_refusals(const std::vector<Broken>& cases) {
  for (const Broken& c : cases) {
    // Built afresh for each case, so that one case's damage cannot carry over and trigger the next
    // case's message.
    Bundle b = full_test_bundle();
    c.change(b);
    EXPECT_EQ(refusal(std::move(b)), c.message) << c.name;
  }
}

TEST(ValidateLegacyTables, FullBundlePasses) {
  auto tables = validate_legacy_tables(full_test_bundle());
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  EXPECT_EQ(tables->provider, "ostrel");
  EXPECT_EQ(tables->hd_table.size(), 4096u);
  // Three channels of 32 x 32 x 32 nodes: 3 * 32768 = 98304 entries in one flat array.
  EXPECT_EQ(tables->colour.lut3d.size(), 98304u);
  EXPECT_EQ(tables->colour.lut3d_nodes, 32u);
  for (const auto& curve : tables->colour.std_lut) EXPECT_EQ(curve.size(), 1024u);
  for (const auto& curve : tables->colour.lut8) EXPECT_EQ(curve.size(), 256u);
  EXPECT_TRUE(tables->templates_10.empty());
  EXPECT_TRUE(tables->templates_20.empty());
  EXPECT_FALSE(has_subject_step(*tables));
  EXPECT_EQ(tables->velket_gains, (std::array<int32_t, 3>{738, 1024, 717}));
  // The validated bundle was moved into the call, so these three compare against newly built ones.
  // That works because full_test_bundle gives equal contents on every call.
  EXPECT_EQ(tables->keys, full_test_bundle().keys);
  EXPECT_EQ(tables->constants, full_test_bundle().constants);
  EXPECT_EQ(tables->params, full_test_bundle().params);
}

// Every message, in the order in which the checks run.
TEST(ValidateLegacyTables, EachMessageOnABundleBrokenOneWay) {
  expect_refusals({
      {"schema", [](Bundle& b) { b.schema = "ostrel-legacy-own/1"; },
       "tables bundle schema ostrel-legacy-own/1 (wanted legacy-tables/1)"},
      {"skin map rows", [](Bundle& b) { b.params.skin_map.assign(63, I64List(64)); }, "skin_map is not 64 x 64"},
      {"skin map row",
       [](Bundle& b) {
         // The row count is right here and only row 40 is one entry short, so this case passes
         // only if the rows' lengths are checked as well as their number.
         b.params.skin_map.assign(64, I64List(64));
         b.params.skin_map[40].resize(63);
       },
       "skin_map is not 64 x 64"},
      {"negative map size",
       [](Bundle& b) {
         // A negative size counts as 0 in the check and in its message. The map needs one row,
         // even an empty one, because a map without rows passes as absent, as the subject step
         // test below shows.
         b.constants.subject.map_size = -5;
         b.params.skin_map.assign(1, I64List{});
       },
       "skin_map is not 0 x 0"},
      {"hd curve", [](Bundle& b) { b.params.hd_curve.resize(4095); }, "hd_curve has 4095 entries"},
      {"std_lut channels", [](Bundle& b) { b.colour.std_lut.pop_back(); }, "std_lut has 2 channels"},
      {"empty lut3d", [](Bundle& b) { b.colour.lut3d.clear(); }, "lut3d has 0 nodes"},
      {"lut3d nodes", [](Bundle& b) { b.colour.lut3d[0].pop_back(); }, "lut3d has 31 nodes"},
      {"lut3d row", [](Bundle& b) { b.colour.lut3d[2][5][7].push_back(0); }, "lut3d row has 33 entries"},
      {"std_lut length", [](Bundle& b) { b.colour.std_lut[1].pop_back(); }, "std_lut channel length"},
      {"three templates", [](Bundle& b) { b.faces.templates_10 = four_templates(10); b.faces.templates_10.pop_back(); },
       "templates_10 has 3 templates"},
      {"template of 9 rows",
       [](Bundle& b) {
         // The damage sits in the second template, and further down in the last row of the fourth,
         // so looking at the first template or first row alone would not find it.
         b.faces.templates_10 = four_templates(10);
         b.faces.templates_10[1].pop_back();
       },
       "templates_10 template is not 10 x 10"},
      {"five large templates",
       [](Bundle& b) {
         b.faces.templates_20 = four_templates(20);
         b.faces.templates_20.push_back(b.faces.templates_20[0]);
       },
       "templates_20 has 5 templates"},
      {"large template row",
       [](Bundle& b) {
         b.faces.templates_20 = four_templates(20);
         b.faces.templates_20[3][19].pop_back();
       },
       "templates_20 template is not 20 x 20"},
      {"zero gains", [](Bundle& b) { b.scanner.velket_gains = {0, 0, 0}; }, "scanner velket_gains are all 0"},
      {"gains zero in their low 32 bits",
       [](Bundle& b) { b.scanner.velket_gains = {int64_t{1} << 32, 0, int64_t{-1} << 32}; },
       "scanner velket_gains are all 0"},
  });
}

TEST(ValidateLegacyTables, EarlierChecksWin) {
  expect_refusals({
      {"schema over everything",
       [](Bundle& b) {
         // An empty schema prints as nothing, which is why the expected message has two spaces in
         // a row. The cleared curve and cube would each be refused too, so the message shows that
         // the schema is checked first.
         b.schema = "";
         b.params.hd_curve.clear();
         b.colour.lut3d.clear();
       },
       "tables bundle schema  (wanted legacy-tables/1)"},
      {"hd curve before colour tables",
       [](Bundle& b) {
         b.params.hd_curve.resize(4095);
         b.colour.std_lut.clear();
       },
       "hd_curve has 4095 entries"},
      {"rows before std_lut length",
       [](Bundle& b) {
         // Resizing from 32 to 33 makes the row one entry too long, while the shortened std_lut
         // channel is a second fault whose message must not appear.
         b.colour.lut3d[0][0][0].resize(33);
         b.colour.std_lut[0].pop_back();
       },
       "lut3d row has 33 entries"},
      {"std_lut channels before lut3d",
       [](Bundle& b) {
         b.colour.std_lut.push_back({});
         b.colour.lut3d.clear();
       },
       "std_lut has 4 channels"},
      {"small templates first",
       [](Bundle& b) {
         // Both sets have the wrong side, and the message naming templates_10 shows that it is
         // checked before templates_20.
         b.faces.templates_10 = four_templates(9);
         b.faces.templates_20 = four_templates(19);
       },
       "templates_10 template is not 10 x 10"},
      {"swapped sides",
       [](Bundle& b) {
         // Both sets are well formed for the usual sides. With reduced set to 10 and 20,
         // templates_10 is measured against the second value, 20, so its 10 x 10 templates are
         // refused.
         b.faces.templates_10 = four_templates(10);
         b.faces.templates_20 = four_templates(20);
         b.constants.faces.reduced = {10, 20};
       },
       "templates_10 template is not 20 x 20"},
  });
}

// Beyond the shapes above, what the renderer indexes: the cube's every
// level and the eight-bit curves.
TEST(ValidateLegacyTables, RefusesColourTablesTheRendererCannotIndex) {
  // The node message serves the planes of a channel and the rows of a plane alike: "short plane"
  // keeps all 32 planes but drops one row from the last, and so reports 31 nodes.
  expect_refusals({
      {"two cube channels", [](Bundle& b) { b.colour.lut3d.pop_back(); }, "lut3d has 2 channels"},
      {"four cube channels", [](Bundle& b) { b.colour.lut3d.push_back(b.colour.lut3d[0]); }, "lut3d has 4 channels"},
      {"short second channel", [](Bundle& b) { b.colour.lut3d[1].resize(30); }, "lut3d has 30 nodes"},
      {"short plane", [](Bundle& b) { b.colour.lut3d[2][31].pop_back(); }, "lut3d has 31 nodes"},
      {"two lut8 channels", [](Bundle& b) { b.colour.lut8.pop_back(); },
       "lut8 must hold three channels of at least 256 entries"},
      {"short lut8 channel", [](Bundle& b) { b.colour.lut8[2].pop_back(); },
       "lut8 must hold three channels of at least 256 entries"},
  });
}

// The renderer reads the first 256 entries of the first three lut8 channels;
// more channels or longer ones leave those entries as they are.
TEST(ValidateLegacyTables, AcceptsAFourthAndLongerLut8Channels) {
  // The fourth channel of only 3 entries shows that the 256-entry minimum applies to the first
  // three channels alone.
  const std::vector<std::pair<const char*, std::function<void(Bundle&)>>> cases = {
      {"fourth channel", [](Bundle& b) { b.colour.lut8.push_back(I64List(256, 7)); }},
      {"short fourth channel", [](Bundle& b) { b.colour.lut8.push_back(I64List(3, 7)); }},
      {"long channels", [](Bundle& b) { for (auto& c : b.colour.lut8) c.resize(300, 9); }},
  };
  for (const auto& [name, change] : cases) {
    Bundle b = full_test_bundle();
    change(b);
    // Copied after the change and before the move, since b can no longer be relied on for the
    // comparison once it is handed over.
    const Bundle sent = b;
    auto tables = validate_legacy_tables(std::move(b));
    ASSERT_TRUE(tables.ok()) << name << ": " << tables.error().message;
    for (size_t c = 0; c < 3; ++c) {
      const auto& got = tables->colour.lut8[c];
      // An assertion that stops the test, because the loop below indexes 256 entries and would
      // read past the end of a shorter curve.
      ASSERT_GE(got.size(), 256u) << name;
      for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(got[i], static_cast<float>(sent.colour.lut8[c][i])) << name << " channel " << c << " entry " << i;
    }
  }
}

TEST(ValidateLegacyTables, SubjectStepNeedsSkinMapAndBothTemplateSets) {
  Bundle b = full_test_bundle();
  // One set of 64 x 64 entries and both template sets make the step available; the loop at the end
  // takes away one of the three at a time.
  b.params.skin_map.assign(64, I64List(64, 1));
  b.faces.templates_10 = four_templates(10, 1);
  b.faces.templates_20 = four_templates(20, 1000);
  // Passed as a copy, not moved, because b is the starting point for each partial bundle below.
  auto full = validate_legacy_tables(b);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_TRUE(has_subject_step(*full));
  // Flattened row by row, templates in the bundle's order.
  ASSERT_EQ(full->templates_10.size(), 4u);
  // Each 10 x 10 template becomes one run of 100 values, in which entry (row, column) sits at row
  // * 10 + column.
  ASSERT_EQ(full->templates_10[0].size(), 100u);
  ASSERT_EQ(full->templates_10[3].size(), 100u);
  EXPECT_EQ(full->templates_10[0][0], 1);
  EXPECT_EQ(full->templates_10[0][10], 11);   // second row's first entry
  EXPECT_EQ(full->templates_10[3][99], 400);  // last entry of the last template
  // Numbering starts at 1000 and the first 20 x 20 template uses 400 values, so the second begins
  // at 1400.
  EXPECT_EQ(full->templates_20[1][0], 1400);

  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one braced list.
  for (auto drop : {+[](Bundle& x) { x.params.skin_map.clear(); }, +[](Bundle& x) { x.faces.templates_10.clear(); },
                    +[](Bundle& x) { x.faces.templates_20.clear(); }}) {
    Bundle partial = b;
    drop(partial);
    auto tables = validate_legacy_tables(std::move(partial));
    ASSERT_TRUE(tables.ok()) << tables.error().message;
    // Leaving out one ingredient is not an error: the bundle is still accepted and only the
    // subject step is switched off.
    EXPECT_FALSE(has_subject_step(*tables));
  }
}

TEST(ValidateLegacyTables, ProviderAndGains) {
  Bundle b = full_test_bundle();
  b.provider = "";
  // Gains keep their low 32 bits, read as signed: 2^32 + 738 becomes 738, -1 stays -1, and 2^31
  // becomes INT32_MIN.
  b.scanner.velket_gains = {(int64_t{1} << 32) + 738, -1, int64_t{0x80000000}};
  auto tables = validate_legacy_tables(std::move(b));
  ASSERT_TRUE(tables.ok());
  EXPECT_EQ(tables->provider, "bundle");
  EXPECT_EQ(tables->velket_gains, (std::array<int32_t, 3>{738, -1, INT32_MIN}));

  Bundle named = full_test_bundle();
  named.provider = "darkroom 2";
  EXPECT_EQ(validate_legacy_tables(std::move(named))->provider, "darkroom 2");
}

TEST(ValidateLegacyTables, CubeBytesAreClampedInDocumentOrder) {
  Bundle b = full_test_bundle();
  // Two values beyond the ends of the byte range, one inside it, and 256, which must become 255;
  // cutting it to its low eight bits would give 0.
  b.colour.lut3d[0][0][0][0] = -7;
  b.colour.lut3d[1][2][3][4] = 128;
  b.colour.lut3d[2][31][31][31] = 300;
  b.colour.lut3d[2][0][1][2] = 256;
  auto tables = validate_legacy_tables(std::move(b));
  ASSERT_TRUE(tables.ok());
  // Position in the flat cube: channel first, then z, y, and x moving fastest. For (1, 2, 3, 4)
  // this is ((1 * 32 + 2) * 32 + 3) * 32 + 4 = 34916.
  const auto at = [&](size_t c, size_t z, size_t y, size_t x) {
    return tables->colour.lut3d[((c * 32 + z) * 32 + y) * 32 + x];
  };
  EXPECT_EQ(at(0, 0, 0, 0), 0);
  EXPECT_EQ(at(1, 2, 3, 4), 128);
  EXPECT_EQ(at(2, 31, 31, 31), 255);
  EXPECT_EQ(at(2, 0, 1, 2), 255);
  // Elsewhere the stand-in identity grid: channel 0 follows x.
  EXPECT_EQ(at(0, 9, 9, 31), 255);
  // The 32 nodes spread 0 to 255 over 31 steps, so node 1 lies at 255 / 31, about 8.2, stored as
  // 8.
  EXPECT_EQ(at(0, 9, 9, 1), 8);
}

}  // namespace
}  // namespace ostrel::legacy
