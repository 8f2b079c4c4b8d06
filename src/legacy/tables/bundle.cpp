#include "legacy/tables/bundle.h"

#include <fmt/format.h>

namespace ostrel::legacy {
namespace {

// A bundle array that stops after its schema: the provider takes its
// default, and the field found missing is `params`, the third. The message
// names that field's place (2), where the record layer counts the one
// element it read.
std::string field_place_message(std::string message) {
  constexpr size_t field_count = std::tuple_size_v<decltype(describe(records::RecordTag<Bundle>{}).fields)>;
  const std::string expected = records::struct_with_text("Bundle", field_count);
  if (message == records::invalid_length_text(1, expected)) return records::invalid_length_text(2, expected);
  return message;
}

}  // namespace

Result<Bundle> decode_bundle_text(std::string_view text) {
  records::Reader reader(text);
  Bundle bundle;
  if (records::read(reader, bundle) && reader.finish()) return bundle;
  return fail_fmt("{} at line {} column {}", field_place_message(reader.error_message()), reader.error_line(),
                  reader.error_column());
}

Result<Bundle> decode_bundle_value(const records::Value& value) {
  auto bundle = records::from_value<Bundle>(value);
  if (bundle.ok()) return bundle;
  return fail(field_place_message(std::move(bundle).error().message));
}

KeyWidths builtin_key_widths() { return KeyWidths{.w1 = {15, 15, 15}, .w2 = {8, 8, 8}}; }

Scanner builtin_scanner() { return Scanner{.velket_gains = {738, 1024, 717}}; }

FacesRaw builtin_faces_raw() { return FacesRaw{}; }

std::vector<I64List> builtin_lut8() {
  I64List ramp(256);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<I64>(i);
  return {ramp, ramp, ramp};
}

}  // namespace ostrel::legacy
