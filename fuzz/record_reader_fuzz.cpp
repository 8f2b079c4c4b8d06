// Fuzz target for the record reader. Any byte sequence, read as each of a
// few records (together using every kind of field) and as a generic value,
// must give either a record or one error text with its place, never a
// crash. Whatever reads must write, read back and write again to the same
// text, through the text reader and through parsed values alike.
//
// Built with libFuzzer by fuzz/CMakeLists.txt; also compiled into the
// records tests, where a fixed generated corpus is replayed through it.
#include "base/text.h"
#include "records/edit_op.h"
#include "records/grade.h"
#include "records/record.h"
#include "records/stored_enums.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ostrel::fuzz {

struct Pair {
  int32_t a = 0;
  std::optional<uint8_t> b;
};

inline const auto& describe(records::RecordTag<Pair>) {
  using namespace records;
  static const auto desc = record<Pair>("Pair", required("a", &Pair::a), optional("b", &Pair::b));
  return desc;
}

struct Everything {
  std::string name;
  uint64_t seq = 0;
  int64_t delta = 0;
  std::optional<float> level;
  double degrees = 0;
  bool flag = false;
  std::vector<float> values;
  std::array<uint32_t, 3> triple{};
  std::map<std::string, int16_t> counts;
  ColourSnapshot colour;
  FilmProcess process = FilmProcess::c41;
  std::optional<ColourMethod> method;
  std::vector<EditOp> edits;
  std::optional<Pair> pair;
  std::string speed;
  std::vector<Correction> corrections;
  std::optional<std::vector<LevelsSnap>> levels;
};

inline const auto& describe(records::RecordTag<Everything>) {
  using namespace records;
  static const auto desc = record<Everything>(
      "Everything",
      required("name", &Everything::name),
      defaulted("seq", &Everything::seq).omit_if_default(),
      defaulted("delta", &Everything::delta, int64_t{-1}),
      optional("level", &Everything::level).omit_if_none(),
      defaulted("degrees", &Everything::degrees, 0.5),
      defaulted("flag", &Everything::flag).alias("old_flag"),
      defaulted("values", &Everything::values),
      defaulted("triple", &Everything::triple),
      defaulted("counts", &Everything::counts),
      defaulted("colour", &Everything::colour),
      defaulted("process", &Everything::process),
      optional("method", &Everything::method).as<FrameMethod>().omit_if_none(),
      defaulted("edits", &Everything::edits).as<LenientList<EditOp>>(),
      optional("pair", &Everything::pair).lenient(),
      defaulted("speed", &Everything::speed).as<TextOrInteger>(),
      defaulted("corrections", &Everything::corrections),
      optional("levels", &Everything::levels));
  return desc;
}

struct Keeper {
  std::string id;
  std::optional<Pair> pair;
  records::OtherKeys other_keys;
};

inline const auto& describe(records::RecordTag<Keeper>) {
  using namespace records;
  static const auto desc = record<Keeper>("Keeper", required("id", &Keeper::id), optional("pair", &Keeper::pair))
                               .keep_unknown(&Keeper::other_keys);
  return desc;
}

// A record that knows no key: reads any object, skipping every member.
struct Nothing {};

inline const auto& describe(records::RecordTag<Nothing>) {
  static const auto desc = records::record<Nothing>("Nothing");
  return desc;
}

[[noreturn]] void report(std::string_view what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "record reader fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fprintf(stderr, "detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::string shown = ostrel::quoted_for_message(input.substr(0, 4000));
  std::fprintf(stderr, "input (%zu bytes): %s\n", input.size(), shown.c_str());
  std::abort();
}

// Whether a message ends with " at line {L} column {C}".
bool has_place(std::string_view message) {
  const auto digits_at_end = [&](std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && s[s.size() - 1 - n] >= '0' && s[s.size() - 1 - n] <= '9') ++n;
    s.remove_suffix(n);
    return n > 0;
  };
  const auto word_at_end = [&](std::string_view& s, std::string_view word) {
    if (!s.ends_with(word)) return false;
    s.remove_suffix(word.size());
    return true;
  };
  std::string_view s = message;
  return digits_at_end(s) && word_at_end(s, " column ") && digits_at_end(s) && word_at_end(s, " at line ") &&
         !s.empty();
}

template <class T>
void check_text(std::string_view text) {
  const auto first = records::read_json<T>(text);
  if (!first.ok()) {
    if (!has_place(first.error().message)) report("error without its place", text, first.error().message);
    return;
  }
  const std::string once = records::write_json(*first);
  const auto again = records::read_json<T>(once);
  if (!again.ok()) report("written record does not read back", text, again.error().message + "\n" + once);
  const std::string twice = records::write_json(*again);
  if (twice != once) report("record changes when written again", text, once + "\n----\n" + twice);
}

template <class T>
void check_value(std::string_view text, const records::Value& value) {
  const auto first = records::from_value<T>(value);
  if (!first.ok()) {
    if (has_place(first.error().message)) report("error of a parsed value has a place", text, first.error().message);
    return;
  }
  const std::string once = records::write_json(*first);
  const auto again = records::read_json<T>(once);
  if (!again.ok()) report("record read from a value does not read back", text, again.error().message + "\n" + once);
  if (records::write_json(*again) != once) report("record from a value changes when written again", text, once);
}

}  // namespace ostrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::check_text<fuzz::Everything>(text);
  fuzz::check_text<fuzz::Keeper>(text);
  fuzz::check_text<ColourSnapshot>(text);
  fuzz::check_text<FilmProcess>(text);
  fuzz::check_text<EditOp>(text);
  fuzz::check_text<records::Value>(text);

  const auto value = records::parse_json(text);
  if (!value.ok()) return 0;
  // Anything well-formed is also skipped whole by a record that knows no key.
  if (value->is_object() && !records::read_json<fuzz::Nothing>(text).ok())
    fuzz::report("well-formed object not skipped", text, records::read_json<fuzz::Nothing>(text).error().message);
  fuzz::check_value<fuzz::Everything>(text, *value);
  fuzz::check_value<fuzz::Keeper>(text, *value);
  fuzz::check_value<ColourSnapshot>(text, *value);
  fuzz::check_value<EditOp>(text, *value);
  fuzz::check_value<FilmProcess>(text, *value);
  return 0;
}
