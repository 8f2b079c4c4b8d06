// "location.json": the pointer from the per-user folder to a library
// elsewhere, read and written by the record layer's rules (object or array
// form, duplicate and missing keys refused, two-space pretty form).
#include "library/location.h"

#include "base/text.h"
#include "records/record.h"

namespace ostrel::library {
namespace {

struct Pointer {
  std::string library;  // absolute path of the library folder
};

inline const auto& describe(records::RecordTag<Pointer>) {
  using namespace records;
  static const auto desc = record<Pointer>("Pointer", required("library", &Pointer::library));
  return desc;
}

}  // namespace

// GCC 12 warns (-Warray-bounds) about the record layer's unknown-keys branch
// inlined for a record smaller than its key map, although that branch never
// runs for a record without one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

Result<std::string> pointer_json(const std::filesystem::path& folder) {
  if (!is_valid_utf8(folder.native())) return fail("path contains invalid UTF-8 characters");
  return records::write_json(Pointer{folder.native()});
}

Result<std::string> parse_pointer_json(std::string_view text) {
  Pointer pointer = OSTREL_TRY(records::read_json<Pointer>(text));
  return std::move(pointer.library);
}

#pragma GCC diagnostic pop

}  // namespace ostrel::library
