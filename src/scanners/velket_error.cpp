/*
 * Turns a scanner driver error into text, one form for display and one for debugging. Both forms
 * visit the same variant with one lambda per alternative, so a new alternative does not compile
 * until each has a case for it. USB and transfer texts come from the usb layer, while file system
 * codes are looked up in a table here.
 */
#include "scanners/velket_error.h"

#include <array>

namespace ostrel::scanners {
namespace {

// Merges several lambdas into one callable, among whose overloads std::visit chooses by the type
// the variant holds.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

struct FsErrorName {
  int32_t code;
  std::string_view name;
};

// littlefs's error names, plus the two codes of the host protocol.
constexpr std::array<FsErrorName, 16> fs_error_names{{
    {-2, "NOENT"},
    {-5, "IO"},
    {-9, "BADF"},
    {-12, "NOMEM"},
    {-17, "EXIST"},
    {-20, "NOTDIR"},
    {-21, "ISDIR"},
    {-22, "INVAL"},
    {-27, "FBIG"},
    {-28, "NOSPC"},
    {-36, "NAMETOOLONG"},
    {-39, "NOTEMPTY"},
    {-61, "NOATTR"},
    {-84, "CORRUPT"},
    {-1000, "NOT_MOUNTED"},
    {-1001, "PROTOCOL"},
}};

// A text inside the debugging form, quoted with its quotes and backslashes
// escaped. Not named `quoted`: with <iomanip> in sight, a call on a
// std::string would find std::quoted instead.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // For example, a"b becomes "a\"b". Line breaks and control characters pass through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// The view points at a string literal, so it stays valid after the call.
std::string_view fs_error_name(int32_t code) {
  for (const auto& e : fs_error_names) {
    if (e.code == code) return e.name;
  }
  return "error";
}

std::string VelketError::text() const {
  return std::visit(
      Overloaded{
          [](const Usb& e) { return fmt::format("USB error: {}", usb::usb_error_text(e.error)); },
          [](const Transfer& e) { return fmt::format("transfer error: {}", usb::transfer_error_text(e.error)); },
          [](const SpeedTooLow& e) {
            return fmt::format(
                "USB connection speed too low ({}); connect with a USB 3.0 (5 Gbps) cable and port", e.speed);
          },
          [](const Timeout& e) {
            return fmt::format(
                "the scanner did not answer within {} s; check the USB connection or power cycle it", e.seconds);
          },
          [](const Fs& e) {
            // The width 4 counts the 0x prefix, so op 3 prints as 0x03. Op 3 on /a with code -2
            // gives "file system op 0x03 /a: NOENT (-2)"; without a path, its leading space goes
            // too.
            return fmt::format("file system op {:#04x}{}: {} ({})", e.op, e.path ? " " + *e.path : std::string(),
                               fs_error_name(e.code), e.code);
          },
          [](const Other& e) { return e.message; },
      },
      variant);
}

std::string VelketError::debug_text() const {
  return std::visit(
      Overloaded{
          [](const Usb& e) { return fmt::format("Usb({})", debug_quoted(usb::usb_error_text(e.error))); },
          [](const Transfer& e) {
            return fmt::format("Transfer({})", debug_quoted(usb::transfer_error_text(e.error)));
          },
          [](const SpeedTooLow& e) { return fmt::format("SpeedTooLow({})", debug_quoted(e.speed)); },
          [](const Timeout& e) { return fmt::format("Timeout({})", e.seconds); },
          [](const Fs& e) {
            // Doubled braces print as single ones. An absent path prints as none without quotes,
            // which sets it apart from a path spelled "none".
            return fmt::format("Fs {{ op: {:#04x}, code: {}, path: {} }}", e.op, e.code,
                               e.path ? debug_quoted(*e.path) : std::string("none"));
          },
          [](const Other& e) { return fmt::format("Other({})", debug_quoted(e.message)); },
      },
      variant);
}

}  // namespace ostrel::scanners
