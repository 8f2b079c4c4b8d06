// The colour constants: their built-in values, the declaration order of
// the array forms, and the messages of refused records and fields.
#include "decode_check.h"
#include "legacy/tables/k_colour.h"

namespace ostrel::legacy::testing {
namespace {

TEST(KColour, ReadInAnyKeyOrderAndInDeclarationOrder) {
  expect_reads(Doc::parse(R"({"cos30_q10": 887, "half_q10": 512, "chroma_max": 137, "scale": 100.0,
                              "tan30_q10": 591, "round": 0.5})"),
               builtin_k_hue());
  expect_reads(Doc::parse("[137, 887, 512, 0.5, 100.0, 591]"), builtin_k_hue());
  expect_reads(Doc::parse("[0.02, [339, 450, 526], [0, -2, -3, 3, -4], 0.05]"), builtin_k_grad());
  expect_reads(Doc::parse("[595]"), builtin_k_density_lut());
  expect_reads(Doc::parse("[1000]"), builtin_k_image_stats());
  expect_reads(array_form(doc_of(builtin_k_colour_adj())), builtin_k_colour_adj());
  expect_reads(array_form(doc_of(builtin_k_base_colour())), builtin_k_base_colour());
  expect_reads(array_form(doc_of(builtin_k_out())), builtin_k_out());
  expect_reads(array_form(doc_of(builtin_k_matrix1())), builtin_k_matrix1());
  Doc final_lut = doc_of(builtin_k_final_lut());
  final_lut["extra"] = {1, 2};
  expect_reads(reversed(final_lut), builtin_k_final_lut());
  Doc adj = doc_of(builtin_k_colour_adj());
  adj["deg"] = -57;
  expect_reads(adj, KColourAdj{.deg = -57.0, .hue_centre = 180, .hue_max = 359, .rev_scale = -0.01});
}

TEST(KColour, DegreesKeepTheirStoredDigits) {
  EXPECT_EQ(doc_of(builtin_k_colour_adj())["deg"].dump(), "-57.29577951471995");
  EXPECT_NE(builtin_k_colour_adj().deg, -180.0 / 3.14159265358979323846);
}

TEST(KColour, RefusedRecordsAndFields) {
  expect_refused<KHue>(doc_of(builtin_k_hue()),
                       {
                           {"the document's listing order", [](Doc& d) { d = Doc::parse("[887, 512, 137, 100.0, 591, 0.5]"); },
                            "invalid type: floating point `0.5`, expected i64"},
                           {"a boolean for the record", [](Doc& d) { d = false; },
                            "invalid type: boolean `false`, expected struct KHue"},
                       });
  expect_refused<KColourAdj>(doc_of(builtin_k_colour_adj()),
                             {{"hue_max 359.0", [](Doc& d) { d["hue_max"] = 359.0; },
                               "invalid type: floating point `359.0`, expected i64"}});
  expect_refused<KGrad>(doc_of(builtin_k_grad()),
                        {
                            {"pivot 339.0", [](Doc& d) { d["pivots"] = {339.0, 450, 526}; },
                             "invalid type: floating point `339.0`, expected i64"},
                            surplus("pivots of four", [](Doc& d) { d["pivots"] = {339, 450, 526, 600}; }, 4),
                            {"presets of four", [](Doc& d) { d["presets"] = {0, -2, -3, 3}; },
                             "invalid length 4, expected an array of length 5"},
                            {"presets a number", [](Doc& d) { d["presets"] = 0; },
                             "invalid type: integer `0`, expected an array of length 5"},
                        });
  expect_refused<KOut>(doc_of(builtin_k_out()),
                       {{"std_clamp of one", [](Doc& d) { d["std_clamp"] = {32}; },
                         "invalid length 1, expected an array of length 2"}});
  expect_refused<KDensityLut>(
      doc_of(builtin_k_density_lut()),
      {
          {"empty array", [](Doc& d) { d = Doc::array(); }, "invalid length 0, expected struct KDensityLut with 1 element"},
          surplus("two elements", [](Doc& d) { d = Doc::parse("[595, 1]"); }, 2),
      });
  expect_refused<KFinalLut>(doc_of(builtin_k_final_lut()),
                            {
                                {"no unit", [](Doc& d) { d.erase("unit"); }, "missing field `unit`"},
                                {"no base and no unit",
                                 [](Doc& d) {
                                   d.erase("unit");
                                   d.erase("base");
                                 },
                                 "missing field `base`"},
                            });
  expect_refused<KImageStats>(doc_of(builtin_k_image_stats()),
                              {{"array of none", [](Doc& d) { d = Doc::array(); },
                                "invalid length 0, expected struct KImageStats with 1 element"}});
  expect_refused<KBaseColour>(doc_of(builtin_k_base_colour()),
                              {{"array of one", [](Doc& d) { d = Doc::parse("[1023]"); },
                                "invalid length 1, expected struct KBaseColour with 2 elements"}});
  expect_refused<KMatrix1>(doc_of(builtin_k_matrix1()),
                           {{"round a string", [](Doc& d) { d["round"] = "0.5"; },
                             "invalid type: string \"0.5\", expected f64"}});
}

}  // namespace
}  // namespace ostrel::legacy::testing
