// The own-form document and its expansion: every error text with its
// context, the rules for extra, repeated and replaced keys, and the values
// the built-in document must give.
#include "legacy/builtin_tables.h"

#include "decode_check.h"
#include "legacy/table_expansion.h"
#include "legacy/tables/loader.h"
#include "test_bundle.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::legacy::testing {
namespace {

using ::testing::StartsWith;
using records::Value;

// A small but whole own-form document.
Doc small_document() {
  // Two knots over two entries expand to [0, 255]. The same table serves all three channels of
  // std_lut and of lut8, so the Result test can compare the two with each other.
  const Doc knots = Doc::parse(R"({"n": 2, "integer": true, "knots": [[0, 0], [1, 255]]})");
  Doc doc = Doc::object();
  doc["schema"] = "ostrel-legacy-own/1";
  // trust and skin_map are here to be overwritten: trust also names an expanded table below, and
  // skin_map holds a row so that emptying it shows. Only aim comes through as given.
  doc["params"] = Doc::parse(R"({"aim": 450, "trust": 7, "skin_map": [[1]]})");
  // The middle entry of trust lies at 2.5 and comes out as 3, so the rounding of integer tables is
  // covered. hue is not an integer table and keeps its fractions.
  doc["tables"] = Doc::parse(R"({"trust": {"n": 3, "integer": true, "knots": [[0, 0], [2, 5]]},
                                 "hue": {"n": 2, "integer": false, "knots": [[0, 0.5], [1, 1.0]]}})");
  doc["constants"] = Doc::parse(R"({"out": {"lut5_max": 991}})");
  // One key is enough to leave out for the missing-field case, since keys is a field the document
  // must have.
  doc["keys"] = Doc::parse(R"({"w1": [15, 15, 15], "w2": [8, 8, 8]})");
  doc["scanner"] = Doc::parse(R"({"velket_gains": [738, 1024, 717]})");
  doc["colour"]["std_lut"] = Doc::array({knots, knots, knots});
  doc["colour"]["lut8"] = Doc::array({knots, knots, knots});
  // Four nodes an axis is the smallest grid accepted, and it needs 4 * 4 * 4 * 3 = 192 values.
  // They are all 8 with a scale of 4, so the expanded cube holds 8 / 4 = 2 wherever it is sampled,
  // and the test needs no interpolation of its own.
  doc["colour"]["cube"] = {{"nodes", 4}, {"scale", 4}, {"values", std::vector<int>(4 * 4 * 4 * 3, 8)}};
  // This must differ from the provider the expansion writes, or the Result test could not tell
  // that the document's value is dropped.
  doc["provider"] = "someone";
  return doc;
}

// A success gives a fixed text in place of a chain, so a case that should fail but expands shows
// up as an ordinary mismatch of strings.
std::string chain_of(const Result<Value>& r) { return r.ok() ? std::string("(expanded)") : r.error().chain(); }

// Each call starts from a new document, so one case's change can't leak into the next. The changed
// document goes through dump because the expansion takes text, which puts the parser under test as
// well.
std::string expand_with(const std::function<void(Doc&)>& change) {
  Doc doc = small_document();
  change(doc);
  return chain_of(expand_own_tables(doc.dump()));
}

// Two kinds of failure are covered. Those met while reading the text carry the parsing context and
// a place; those met afterwards, in the schema check and the expansion, give their own text alone.
TEST(ExpandOwnTables, ErrorTexts) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> change;
    std::string want;  // the whole chain, or its start when it ends in a place
    // True for the reading errors, which end in a column that moves with the length of the dumped
    // document, so only their start is compared. Where `want` is the bare context, the reason
    // itself is left unpinned.
    bool placed;
  };
  const std::string parsing = "parsing the built-in Legacy tables: ";
  const std::vector<Case> cases = {
      {"no keys", [](Doc& d) { d.erase("keys"); }, parsing + "missing field `keys` at line 1 column ", true},
      {"knots without integer", [](Doc& d) { d["tables"]["trust"].erase("integer"); },
       parsing + "missing field `integer` at line 1 column ", true},
      {"cube without scale", [](Doc& d) { d["colour"]["cube"].erase("scale"); },
       parsing + "missing field `scale` at line 1 column ", true},
      {"negative n", [](Doc& d) { d["tables"]["trust"]["n"] = -3; }, parsing, true},
      {"fractional nodes", [](Doc& d) { d["colour"]["cube"]["nodes"] = 4.5; }, parsing, true},
      {"value beyond 32 bits", [](Doc& d) { d["colour"]["cube"]["values"][5] = 2147483648LL; }, parsing, true},
      {"knot of three numbers", [](Doc& d) { d["tables"]["trust"]["knots"][1] = {2, 5, 1}; }, parsing, true},
      {"knot x as text", [](Doc& d) { d["tables"]["trust"]["knots"][1][0] = "2"; }, parsing, true},
      {"wrong schema", [](Doc& d) { d["schema"] = "legacy-tables/1"; },
       "built-in Legacy tables have schema legacy-tables/1 (wanted ostrel-legacy-own/1)", false},
      {"two broken tables: the first by name",
       [](Doc& d) {
         // trust is broken too: its last knot is at 2, while 9 entries would need one at 8. It
         // also stands before hue in the document, so an expansion in document order would report
         // trust first.
         d["tables"]["trust"]["n"] = 9;
         // The first two knots share the position 0, so ascending here means strictly ascending.
         d["tables"]["hue"]["knots"] = {{0, 0}, {0, 0.5}, {1, 1}};
       },
       "table hue: knots are not ascending", false},
      {"a table with one knot", [](Doc& d) { d["tables"]["trust"]["knots"] = {{0, 0}}; },
       "table trust: a table needs two knots", false},
      {"std_lut of two", [](Doc& d) { d["colour"]["std_lut"].erase(0); }, "std_lut has 2 channels", false},
      {"lut8 of four", [](Doc& d) { d["colour"]["lut8"].push_back(d["colour"]["lut8"][0]); },
       "lut8 has 4 channels", false},
      {"a lut8 channel short of its end", [](Doc& d) { d["colour"]["lut8"][1]["n"] = 3; },
       "knots do not span the table", false},
      {"grid of 3 nodes", [](Doc& d) { d["colour"]["cube"]["nodes"] = 3; },
       "the colour grid needs four nodes an axis", false},
      {"grid one value short", [](Doc& d) { d["colour"]["cube"]["values"].erase(0); },
       "the colour grid is not 4^3 x 3", false},
      {"grid scale 0", [](Doc& d) { d["colour"]["cube"]["scale"] = 0; }, "the colour grid is not 4^3 x 3", false},
  };
  // The name goes into each failure message, as the cases share these few checks.
  for (const Case& c : cases) {
    const std::string got = expand_with(c.change);
    if (c.placed) EXPECT_THAT(got, StartsWith(c.want)) << c.name;
    else EXPECT_EQ(got, c.want) << c.name;
    EXPECT_NE(got, "(expanded)") << c.name;
  }
  // Text, not values: a field twice, and text after the document.
  const std::string text = small_document().dump();
  // Assigning a key of a Doc twice would only replace its value, so the repeat is spliced into the
  // text: substr(1) drops the opening brace and the new prefix supplies another, with a schema of
  // its own before the real one.
  EXPECT_THAT(chain_of(expand_own_tables(R"({"schema": "x", )" + text.substr(1))),
              StartsWith(parsing + "duplicate field `schema` at line 1 column "));
  // A second value after the document is refused, even an empty object; the next line shows that
  // white space there is accepted.
  EXPECT_THAT(chain_of(expand_own_tables(text + " {}")), StartsWith(parsing));
  EXPECT_EQ(chain_of(expand_own_tables(text + " \n\t")), "(expanded)");
}

// The first half checks what a plain document expands to, part by part. The second half feeds a
// document that differs in form but not in meaning and expects an equal result, so a new output
// field needs a check in the first half only.
TEST(ExpandOwnTables, Result) {
  const auto out = expand_own_tables(small_document().dump());
  ASSERT_TRUE(out.ok()) << out.error().chain();
  const Value& v = *out;
  EXPECT_EQ(v["schema"], "legacy-tables/1");
  EXPECT_EQ(v["provider"], "ostrel");  // whatever the document says
  // The expanded table replaces the parameter of its name; skin_map is emptied.
  EXPECT_EQ(v["params"], Value::parse(R"({"aim": 450, "trust": [0, 3, 5], "hue": [0.5, 1.0], "skin_map": []})"));
  EXPECT_EQ(v["constants"], Value::parse(R"({"out": {"lut5_max": 991}})"));
  EXPECT_EQ(v["keys"]["w2"], Value::parse("[8, 8, 8]"));
  EXPECT_EQ(v["scanner"]["velket_gains"], Value::parse("[738, 1024, 717]"));
  // The small document has no faces at all; the expansion supplies both empty lists.
  EXPECT_EQ(v["faces"], Value::parse(R"({"templates_10": [], "templates_20": []})"));
  EXPECT_EQ(v["colour"]["std_lut"], Value::parse("[[0, 255], [0, 255], [0, 255]]"));
  EXPECT_EQ(v["colour"]["lut8"], v["colour"]["std_lut"]);
  // The channel is the outermost index of the expanded cube, whereas the document keeps the three
  // outputs of a node side by side. The size is asserted because the next line indexes into it.
  ASSERT_EQ(v["colour"]["lut3d"].size(), 3u);
  // 31 is the last index of an axis, so this also touches the edge of the grid.
  EXPECT_EQ(v["colour"]["lut3d"][1][31][0][7], 2);

  // The same with extra keys at every level, the records in their array
  // form, and a parameter given twice (the later counts).
  Doc doc = small_document();
  // The extra keys sit in the document, the colour record, the cube record and a table record,
  // each with a different kind of value. None of them may reach the result or stop the reading.
  doc["extra"] = 1;
  doc["colour"]["extra"] = {1, 2};
  doc["colour"]["cube"]["extra"] = "x";
  doc["tables"]["trust"]["extra"] = nullptr;
  const Doc hue = doc["tables"]["hue"];
  // An array form has no names, so the values must stand in field order: n, integer, knots.
  doc["tables"]["hue"] = Doc::array({hue["n"], hue["integer"], hue["knots"]});
  const Doc cube = doc["colour"]["cube"];
  // Here the field order is nodes, scale, values.
  doc["colour"]["cube"] = Doc::array({cube["nodes"], cube["scale"], cube["values"]});
  std::string text = doc.dump();
  // The 9 is the length of `"aim":450` as dump writes it, without a space after the colon.
  // Parameters are free keys, so a repeat is allowed and the later 450 wins over the 1, unlike a
  // repeated field such as schema, which is refused.
  text.replace(text.find(R"("aim":450)"), 9, R"("aim":1,"aim":450)");
  const auto same = expand_own_tables(text);
  ASSERT_TRUE(same.ok()) << same.error().chain();
  EXPECT_EQ(*same, v);
}

// ---------------------------------------------------------------------------
// The built-in document.

const Value& builtin() {
  // The document is loaded once per process. A failed load is reported in the test that asks
  // first, and the default Value returned then lets the function still give a reference.
  static const Value v = [] {
    auto out = load_builtin_legacy_tables();
    if (!out.ok()) ADD_FAILURE() << out.error().chain();
    return out.ok() ? std::move(out).value() : Value();
  }();
  return v;
}

// Takes entries `from` to `from + count - 1`, so that a whole stretch is compared at once and a
// mismatch prints both lists.
std::vector<int64_t> ints(const Value& array, size_t from, size_t count) {
  std::vector<int64_t> out;
  for (size_t i = from; i < from + count; ++i) out.push_back(array.at(i).get<int64_t>());
  return out;
}

TEST(BuiltinTables, GivenValues) {
  const Value& p = builtin()["params"];
  // The document gives at most 46 names, 25 parameters and 21 tables as counted in the Document
  // test, so at least one key here comes from the expansion.
  EXPECT_EQ(p.size(), 47u);
  EXPECT_EQ(p["skin_map"], Value::array());
  EXPECT_EQ(p["kind_gains"], Value::parse("[1181, 1024, 968]"));
  EXPECT_EQ(p["rp_matrices"][2][0][1], -0.15);

  const Value& hd = p["hd_curve"];
  ASSERT_EQ(hd.size(), 4096u);
  // The first knots are (0, 0), (5, 13) and (10, 26), a slope of 2.6: entry 1 is 2.6 and gives 3,
  // entry 2 is 5.2 and gives 5, entry 4 is 10.4 and gives 10.
  EXPECT_EQ(ints(hd, 0, 12), (std::vector<int64_t>{0, 3, 5, 8, 10, 13, 16, 18, 21, 23, 26, 29}));
  EXPECT_EQ(hd[2559], 4094);
  EXPECT_EQ(hd[2560], 4095);  // 4094.5 rounds up
  // Everything from the knot at 2561 to the end of the table stays at 4095.
  EXPECT_EQ(ints(hd, 2561, 4096 - 2561), std::vector<int64_t>(4096 - 2561, 4095));
  EXPECT_EQ(hd[1280], 1532);
  EXPECT_EQ(hd[768], 1020);  // the straight run from (256, 508) to (1280, 1532)

  const Value& trust = p["trust"];
  ASSERT_EQ(trust.size(), 300u);
  // The table climbs one for one up to 100 and is flat from there, so an index beyond 100 gains
  // nothing more.
  for (int64_t i = 0; i < 300; ++i) EXPECT_EQ(trust[i], std::min<int64_t>(i, 100)) << i;
  EXPECT_EQ(ints(p["frame_count_factor"], 0, 12), (std::vector<int64_t>{0, 0, 0, 0, 4, 9, 14, 19, 23, 28, 33, 38}));
  // Between the knots (0, 0) and (3, 23) the entries are 7.67 and 15.33, giving 8 and 15; between
  // (8, 63) and (11, 89), entry 9 is 71.67 and gives 72.
  EXPECT_EQ(ints(p["base_chroma"], 0, 12), (std::vector<int64_t>{0, 8, 15, 23, 31, 39, 47, 55, 63, 72, 80, 89}));
  // The last two knots, at 1010 and 1023, have the same value, so the 14 entries they span are all
  // equal.
  EXPECT_EQ(ints(p["base_chroma"], 1010, 14), std::vector<int64_t>(14, 51211));

  // hue: entry 75 lies halfway between (60, 0.3) and (90, 0.6); the 72
  // knots expand as the nine corners do, to within the last bits.
  const Value& hue = p["hue"];
  ASSERT_EQ(hue.size(), 360u);
  EXPECT_NEAR(hue[75].get<double>(), 0.45, 1e-15);
  // The last corner lies on the line that falls from 1.0 at 320 to 0.3 at 360, the value the table
  // starts with: 1.0 - 39 * 0.0175 = 0.3175 at 359. The table therefore closes on itself without a
  // step.
  const Knots corners{360, false, {{0, 0.3}, {60, 0.3}, {90, 0.6}, {150, 0.6}, {180, 0.0}, {210, 0.0}, {280, 1.0},
                                   {320, 1.0}, {359, 0.3175000000000001}}};
  const auto from_corners = expand_knot_table(corners);
  ASSERT_TRUE(from_corners.ok());
  // A tolerance is needed because interpolating between other knots on the same line rounds
  // differently in the last bits.
  for (size_t i = 0; i < 360; ++i) EXPECT_NEAR(hue[i].get<double>(), (*from_corners)[i].get<double>(), 1e-15) << i;

  const Value& colour = builtin()["colour"];
  const Value& std_lut = colour["std_lut"];
  ASSERT_EQ(std_lut.size(), 3u);
  struct Ends {
    size_t last_low;   // 32 up to here
    size_t first_top;  // 960 from here
  };
  // In the first channel, entries 0 to 46 are 32, entry 47 is 33, entry 912 is 959 and entries 913
  // to 1023 are 960. Checking both sides of each edge catches a ramp that is shifted by a single
  // entry.
  const Ends ends[3] = {{46, 913}, {87, 921}, {149, 917}};
  for (size_t c = 0; c < 3; ++c) {
    ASSERT_EQ(std_lut[c].size(), 1024u);
    EXPECT_EQ(ints(std_lut[c], 0, ends[c].last_low + 1), std::vector<int64_t>(ends[c].last_low + 1, 32)) << c;
    EXPECT_EQ(std_lut[c][ends[c].last_low + 1], 33) << c;
    EXPECT_EQ(std_lut[c][ends[c].first_top - 1], 959) << c;
    EXPECT_EQ(ints(std_lut[c], ends[c].first_top, 1024 - ends[c].first_top),
              std::vector<int64_t>(1024 - ends[c].first_top, 960))
        << c;
  }
  for (size_t c = 0; c < 3; ++c)
    for (int64_t i = 0; i < 256; ++i) ASSERT_EQ(colour["lut8"][c][i], i);

  const Value& cube = colour["lut3d"];
  // Each point is an index triple and the three outputs there. The last index is the document's
  // fastest one, i0: the node (0, 0, 11) holds {873, 127, 2}, and (0, 0, 31) gives about a quarter
  // of that, {218, 32, 1}. The first corner has negative nodes and comes out as 0.
  const std::vector<std::pair<std::array<size_t, 3>, std::array<int, 3>>> points = {
      {{0, 0, 0}, {0, 0, 0}},       {{31, 31, 31}, {255, 255, 255}}, {{16, 16, 16}, {132, 129, 124}},
      {{15, 15, 15}, {118, 115, 113}}, {{0, 0, 31}, {218, 32, 1}},
  };
  for (const auto& [at, want] : points)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(cube[c][at[0]][at[1]][at[2]], want[c]) << at[0] << at[1] << at[2] << c;
}

// This test reads the document as it is written, before any expansion, so it tells a change of the
// data from a change of the expansion code.
TEST(BuiltinTables, Document) {
  const Doc doc = Doc::parse(builtin_tables_text());
  // Keys in the document's order.
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "params", "tables", "constants", "keys", "scanner", "colour",
                                            "provider"}));
  EXPECT_EQ(doc["params"].size(), 25u);
  EXPECT_EQ(doc["tables"].size(), 21u);
  EXPECT_EQ(doc["constants"].size(), 25u);
  // Comparing the dumped text pins how the number is written: pi stops at ten decimals, and
  // cos_scale has to stay a floating point number, as an integer would dump as 100.
  EXPECT_EQ(doc["constants"]["wedge"]["pi"].dump(), "3.1415926535");
  EXPECT_EQ(doc["constants"]["pool"]["cos30"].dump(), "0.866025404");
  EXPECT_EQ(doc["constants"]["tone"]["cos_scale"].dump(), "100.0");

  // Knot counts and the knots given at the starts and ends.
  const auto knots = [](const Doc& t) { return t["knots"]; };
  const auto first = [](const Doc& k, size_t n) { return std::vector<Doc>(k.begin(), k.begin() + n); };
  // Like `first`, this needs at least n knots in the table.
  const auto last = [](const Doc& k, size_t n) { return std::vector<Doc>(k.end() - n, k.end()); };
  const auto pairs = [](const char* text) { return Doc::parse(text).get<std::vector<Doc>>(); };
  const Doc hd = knots(doc["tables"]["hd_curve"]);
  EXPECT_EQ(hd.size(), 193u);
  EXPECT_EQ(first(hd, 10), pairs("[[0,0],[5,13],[10,26],[15,39],[16,40],[20,52],[22,56],[26,68],[28,72],[32,84]]"));
  EXPECT_EQ(last(hd, 10), pairs("[[2505,3983],[2520,4013],[2522,4018],[2537,4048],[2539,4053],[2553,4081],"
                                "[2555,4086],[2559,4094],[2561,4095],[4095,4095]]"));
  const Doc bc = knots(doc["tables"]["base_chroma"]);
  EXPECT_EQ(bc.size(), 263u);
  EXPECT_EQ(first(bc, 8), pairs("[[0,0],[3,23],[8,63],[11,89],[13,107],[14,115],[16,134],[21,181]]"));
  EXPECT_EQ(last(bc, 4), pairs("[[1006,51205],[1008,51209],[1010,51211],[1023,51211]]"));
  EXPECT_EQ(knots(doc["tables"]["hue"]).size(), 72u);
  const size_t std_counts[3] = {152, 157, 147};
  for (size_t c = 0; c < 3; ++c) {
    const Doc k = knots(doc["colour"]["std_lut"][c]);
    EXPECT_EQ(k.size(), std_counts[c]);
    // Starts below any output expected here, so the first knot passes. Equal neighbours are
    // allowed because the curves are flat at both ends.
    double previous = -1;
    for (const Doc& knot : k) {
      EXPECT_GE(knot[1].get<double>(), previous) << c;
      previous = knot[1].get<double>();
    }
  }

  // The cube's given nodes, as (i2, i1, i0): outputs.
  const Doc& values = doc["colour"]["cube"]["values"];
  // 12 nodes on each of three axes with 3 outputs make 12 * 12 * 12 * 3 = 5184. It is asserted
  // because `node` computes its positions from this layout.
  ASSERT_EQ(values.size(), 5184u);
  const auto node = [&](size_t i2, size_t i1, size_t i0) {
    // i0 runs fastest and i2 slowest: node (0, 11, 0) is number 132 and starts at value 396.
    const size_t at = ((i2 * 12 + i1) * 12 + i0) * 3;
    return std::array<int, 3>{values[at].get<int>(), values[at + 1].get<int>(), values[at + 2].get<int>()};
  };
  using N = std::array<int, 3>;
  EXPECT_EQ(node(0, 0, 0), (N{-2, -2, -3}));
  EXPECT_EQ(node(0, 0, 1), (N{14, -2, -4}));
  EXPECT_EQ(node(0, 0, 2), (N{85, 6, 0}));
  EXPECT_EQ(node(0, 0, 3), (N{165, 36, 20}));
  EXPECT_EQ(node(0, 0, 11), (N{873, 127, 2}));
  EXPECT_EQ(node(0, 11, 0), (N{2, 722, 309}));
  EXPECT_EQ(node(0, 11, 11), (N{968, 971, -3}));
  EXPECT_EQ(node(11, 0, 0), (N{292, 2, 666}));
  EXPECT_EQ(node(11, 0, 11), (N{902, 8, 766}));
  EXPECT_EQ(node(11, 11, 0), (N{0, 807, 959}));
  // With equal indices on the three axes, the outputs stay close to each other and rise in every
  // channel from node to node.
  const N diagonal[12] = {{-2, -2, -3},    {21, 20, 25},    {72, 76, 86},    {151, 149, 167},
                          {290, 288, 297}, {428, 419, 411}, {579, 564, 543}, {701, 686, 661},
                          {794, 784, 775}, {896, 888, 882}, {982, 980, 973}, {1022, 1022, 1022}};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(node(i, i, i), diagonal[i]) << i;
  // Nodes may lie somewhat below 0; the range is that of the stored values, before they are scaled
  // and brought into the table's range.
  for (const Doc& v : values) {
    EXPECT_GE(v.get<int>(), -20);
    EXPECT_LE(v.get<int>(), 1022);
  }
}

// The whole route from the built-in text to checked tables, where the tests above stop at the
// document or at its expanded value.
TEST(BuiltinTables, LoadAndValidate) {
  const auto tables = tables_from_builtin(load_builtin_legacy_tables());
  ASSERT_TRUE(tables.ok()) << tables.error().chain();
  EXPECT_EQ(tables->provider, "ostrel");
  EXPECT_FALSE(has_subject_step(*tables));
  // The constants, key widths and gains are the records' own built-in
  // values, written down apart from the document.
  EXPECT_TRUE(tables->constants == builtin_constants());
  EXPECT_EQ(tables->keys, builtin_key_widths());
  EXPECT_EQ(tables->velket_gains, (std::array<int32_t, 3>{738, 1024, 717}));
}

}  // namespace
}  // namespace ostrel::legacy::testing
