// The error of every scanner driver operation, with its display texts.
//
//   Result<void, VelketError> r = fail(VelketError::Timeout{5});
//   fmt::format("{}", r.error());    // "the scanner did not answer within 5 s; ..."
//   fmt::format("{:?}", r.error());  // "Timeout(5)"
//
// At the driver's edge it becomes an `Error` (`to_error`).
#pragma once

#include "base/error.h"
#include "scanners/usb/usb.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrel::scanners {

struct VelketError {
  // Opening, configuring or claiming the device failed.
  struct Usb {
    usb::UsbError error;
  };
  // A control or bulk transfer did not complete.
  struct Transfer {
    usb::TransferError error;
  };
  // The scanner is attached below SuperSpeed: "1.5 Mbps", "12 Mbps" or "480 Mbps".
  struct SpeedTooLow {
    std::string speed;
  };
  // A blocking request did not finish within its deadline of this many seconds.
  struct Timeout {
    uint64_t seconds = 0;
  };
  // An operation of the on-scanner file system failed.
  struct Fs {
    uint16_t op = 0;
    int32_t code = 0;
    std::optional<std::string> path;
  };
  // Every other failure, as a finished message.
  struct Other {
    std::string message;
  };

  using Variant = std::variant<Usb, Transfer, SpeedTooLow, Timeout, Fs, Other>;
  Variant variant;

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&> &&
                                              !std::is_same_v<std::decay_t<V>, VelketError>>>
  VelketError(V&& v) : variant(std::forward<V>(v)) {}  // NOLINT: implicit from each variant

  template <class V>
  [[nodiscard]] const V* get_if() const {
    return std::get_if<V>(&variant);
  }

  // The display form (the texts the log and, wrapped, the user see).
  [[nodiscard]] std::string text() const;
  // The debugging form: the variant's name with its payload.
  [[nodiscard]] std::string debug_text() const;
  // The error as the layers above the driver carry it.
  [[nodiscard]] Error to_error() const { return Error(text()); }
};

// The name of a file-system error code: "NOENT" for -2, ..., "error" for a
// code the scanner's file system does not define.
std::string_view fs_error_name(int32_t code);

}  // namespace ostrel::scanners

// `{}` prints the display form, `{:?}` the debugging form.
template <>
struct fmt::formatter<ostrel::scanners::VelketError> {
  bool debug = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') {
      debug = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for VelketError");
    return it;
  }
  template <class Ctx>
  auto format(const ostrel::scanners::VelketError& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", debug ? e.debug_text() : e.text());
  }
};
