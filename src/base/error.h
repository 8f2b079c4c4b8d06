// An error message that carries its context, optionally wrapping the error
// that caused it. `{}` prints the outermost message; `{:#}` prints the whole
// chain joined by ": ".
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

namespace ostrel {

// A tag that lets a caller tell one kind of failure from every other without
// reading its text (a cancelled transfer, say). Kinds are compared by address,
// so each is one named constant.
struct ErrorKind {
  const char* name;
};

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;
  const ErrorKind* kind = nullptr;  // none for most errors

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error inner)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(inner))) {}

  // Wraps this error in a new outer message.
  [[nodiscard]] Error context(std::string outer) const& { return Error(std::move(outer), *this); }
  [[nodiscard]] Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

  // The message followed by each cause, each preceded by ": ".
  [[nodiscard]] std::string chain() const;

  // Whether this error or any of its causes is of `k`.
  [[nodiscard]] bool has_kind(const ErrorKind& k) const;
};

// The text of an operating-system error: "{description} (os error {n})".
std::string os_error_text(int errnum);

// Whether this error or any of its causes is an operating-system error
// (as os_error_text writes it) that says the disk has no room left: no
// space, the user's quota used up, or a file grown past its allowed size.
[[nodiscard]] bool is_out_of_space(const Error& error);

}  // namespace ostrel

template <>
struct fmt::formatter<ostrel::Error> {
  bool alternate = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for ostrel::Error");
    return it;
  }
  template <class Ctx>
  auto format(const ostrel::Error& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", alternate ? e.chain() : e.message);
  }
};
