// Replays a fixed, generated corpus of damaged JSON through the reader's fuzz
// target (fuzz/record_reader_fuzz.cpp), which aborts with the input on the
// first crash-free failure it finds: a written record that does not read
// back, a record that changes when written again, an error without its
// place. Sanitizer builds catch the rest. Longer runs with libFuzzer are
// made by hand (fuzz/CMakeLists.txt).
#include "records/edit_op.h"
#include "records/grade.h"
#include "records/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace ostrel::records {
namespace {

std::vector<std::string> seed_texts() {
  std::vector<std::string> seeds;
  ColourSnapshot c;
  c.invert = false;
  c.master = {1.5f, 250, 0.8f, -0.1f};
  c.correction = {0.1f, -0.2f, 1e-7f, 3, 1.25f};
  c.method = ColourMethod::legacy;
  seeds.push_back(write_json(c));
  seeds.push_back(write_json(ColourSnapshot{}));
  for (const EditOp& op : {EditOp{LevelsEdit{}}, EditOp{DensityEdit{-0.0f}}, EditOp{TurnEdit{3}},
                           EditOp{FlipVEdit{}}, EditOp{GradeEdit{1e20f}}})
    seeds.push_back(write_json(op));
  seeds.push_back(R"({"name": "roll \"7\" \u00e9\ud83d\ude00", "seq": 18446744073709551615, "delta": -9223372036854775808,
    "level": 0.00001, "degrees": -1.5e-300, "old_flag": true, "values": [1, 2.5, -0, 1e38],
    "triple": [0, 4294967295, 7], "counts": {"a": -32768, "b": 32767, "a": 1},
    "colour": [false, [0, 255, 1], {"black": 1, "white": 2, "gamma": 3, "crossover": 4}],
    "process": {"bw-reversal": null}, "method": {"legacy": null},
    "edits": [{"turn": 9000}, "flip_h", 7, {"levels": [[0, 1, 2], [0, 1, 2], [0, 1, 2], [0, 1, 2]]}, {"grade": 1.2}],
    "pair": {"a": -5, "b": null}, "speed": 400, "corrections": [[0, 0, 0, 0, 1], {"c": 1, "m": 2, "y": 3, "d": 4, "contrast": 5}],
    "levels": [[1, 2, 3]], "unknown": {"deep": [[[[{"x": [true, false, null]}]]]]}})");
  seeds.push_back(R"(["x", 1, -2, null, 0.5, true, [], [1, 2, 3], {}, {}, "e6", "levels", [], [1, 2], "-7"])");
  seeds.push_back(R"({"id": "k", "zeta": {"b": [1, {"c": null}], "a": 1.0e2}, "pair": [1], "alpha": "\t"})");
  seeds.push_back(R"({"c41": null})");
  seeds.push_back(R"("bw")");
  seeds.push_back(std::string(120, '[') + std::string(120, ']'));
  seeds.push_back("{\"name\": \"x\", \"deep\": " + std::string(126, '[') + std::string(126, ']') + "}");
  seeds.push_back(R"([1e400, -1e-400, 123456789012345678901234567890, 0.1e-5, -0, 1E+2])");
  return seeds;
}

// Damages a text the way broken files and hand edits do: bytes changed,
// JSON tokens put in the wrong place, pieces lost, repeated or cut off.
class Damage {
 public:
  explicit Damage(uint64_t seed) : rng_(seed) {}

  std::string apply(std::string text, const std::vector<std::string>& seeds) {
    const int steps = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < steps; ++i) {
      switch (pick(9)) {
        case 0:
          if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
          break;
        case 1:
          if (!text.empty()) text[pick(text.size())] = "{}[],:\"\\-0123456789.eE tfnul\n"[pick(29)];
          break;
        case 2: {
          static const char* const tokens[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "true", "-", "0", "1e5",
                                               "\\u", "\\ud800", "\\udc00", "\"x\":", "[[[[", "\xff", "\xc3",
                                               "\x01", "1.", "-0", "\\", "9999999999999999999999", "1e-50"};
          text.insert(pick(text.size() + 1), tokens[pick(std::size(tokens))]);
          break;
        }
        case 3:
          if (!text.empty()) {
            const size_t at = pick(text.size());
            text.erase(at, 1 + pick(std::min<size_t>(16, text.size() - at)));
          }
          break;
        case 4:
          if (!text.empty()) {
            const size_t at = pick(text.size());
            const std::string piece = text.substr(at, 1 + pick(32));
            text.insert(pick(text.size() + 1), piece);
          }
          break;
        case 5:
          text.resize(pick(text.size() + 1));
          break;
        case 6:
        case 7:
          // A digit or a letter changed for another: mostly still JSON, with
          // other names, kinds and numbers.
          for (int tries = 0; tries < 8 && !text.empty(); ++tries) {
            char& ch = text[pick(text.size())];
            if (ch >= '0' && ch <= '9') {
              ch = static_cast<char>('0' + pick(10));
              break;
            }
            if (ch >= 'a' && ch <= 'z') {
              ch = static_cast<char>('a' + pick(26));
              break;
            }
          }
          break;
        default: {
          const std::string& other = seeds[pick(seeds.size())];
          text = text.substr(0, pick(text.size() + 1)) + other.substr(pick(other.size() + 1));
        }
      }
    }
    return text;
  }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
  std::mt19937_64 rng_;
};

TEST(FuzzReplay, DamagedTextsGiveRecordsOrErrorsNeverCrashes) {
  const auto seeds = seed_texts();
  Damage damage(0x05741e1);
  size_t well_formed = 0;
  size_t broken = 0;
  constexpr size_t inputs = 200'000;
  for (size_t i = 0; i < inputs; ++i) {
    const std::string& seed = seeds[i % seeds.size()];
    const std::string text = i < seeds.size() ? seed : damage.apply(seed, seeds);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    (parse_json(text).ok() ? well_formed : broken) += 1;
  }
  // The corpus reaches both sides: texts that read and texts that do not.
  EXPECT_GT(well_formed, inputs / 10);
  EXPECT_GT(broken, inputs / 3);
}

}  // namespace
}  // namespace ostrel::records
