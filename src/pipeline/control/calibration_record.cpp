/*
 * Decides whether a calibration record's text may be used for a given scanner, and writes records
 * back to text. Parsing goes from syntax to layout, then owner, then flat-field part, and stops at
 * the first refusal with a phrase for the caller. The digest and name helpers are shared with the
 * code that moves image files, so a record and the file it names are judged by the same rules.
 */
#include "pipeline/control/calibration_record.h"

#include "records/json_reader.h"

#include <openssl/evp.h>

#include <cmath>
#include <memory>

namespace ostrel::pipeline {

namespace {

// Folds only A to Z, so the result does not depend on the locale; bytes outside that range must
// match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

Failure<std::string> refuse(std::string message) { return {std::move(message)}; }

}  // namespace

Result<Calibration, std::string> parse_calibration_record(std::string_view text, const scanners::ScannerUuid& uuid) {
  records::Reader reader(text);
  Calibration record;
  // The record layer also reads records from their array form; a stored
  // calibration is an object and nothing else.
  const bool read = reader.peek() == '{' ? deserialize_calibration_record(reader, record) && reader.finish()
                                         : reader.fail_invalid_type("struct Calibration");
  // A record counts as read only if finish() succeeds too, after the object itself has been read.
  if (!read) return refuse(fmt::format("it does not read: {}", reader.error_text()));

  // Only newer layouts are refused here; an older number passes. This comes before the owner
  // check, so a newer record is reported as such even when it also names another scanner.
  if (record.schema_version > newest_calibration_layout)
    return refuse(fmt::format("it was written by a later Ostrel (layout {}, this one reads {}); update Ostrel",
                            record.schema_version, newest_calibration_layout));
  if (!ascii_equal_ignoring_case(record.scanner, scanners::uuid_hex24(uuid)))
    return refuse(fmt::format("it belongs to scanner {}", record.scanner));
  // The flat-field part is optional. When present, its name must pass the rule before callers join
  // it to a folder path, and its hash must have the full 64 digits, or no image could ever match
  // it.
  if (record.uniformity) {
    if (!is_flat_field_image_name(record.uniformity->image))
      return refuse(fmt::format("{} is not a flat-field image's name", record.uniformity->image));
    if (!is_sha256_text(record.uniformity->sha256)) return refuse("the flat field's hash is not a SHA-256");
  }
  return record;
}

Result<std::string> serialize_calibration(const Calibration& calibration) {
  // Only the degrees are checked, and only when there is a rotation; a record without one goes
  // straight to the writer.
  if (calibration.rotation && !std::isfinite(calibration.rotation->degrees))
    return fail_fmt("the rotation of {} degrees cannot be stored: it is not a finite number",
                    calibration.rotation->degrees);
  return write_calibration_record(calibration);
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The steps are chained so that a failed one skips those after it; a null context fails the
  // chain before it is used.
  const bool done = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1;
  if (!done) return std::string();  // allocation failure only; an empty text never matches a digest
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f becomes "3f", and the 32 bytes of a digest become 64 digits.
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Two empty texts count as the same, so one side should already be known to be a full digest, as
// the hash in a parsed record is.
bool same_digest(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }

bool is_flat_field_image_name(std::string_view name) {
  constexpr std::string_view prefix = "uniformity-";
  constexpr std::string_view suffix = ".tiff";
  // Prefix and suffix cannot overlap, so the shortest name that passes is "uniformity-.tiff", 16
  // bytes.
  if (name.size() < 11 || name.size() > 64) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  // Slashes and backslashes are not in the set, so a name that passes stays a single path
  // component when joined to a folder.
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace ostrel::pipeline
