// Result<T, E>: a value or an error, in the shape of std::expected so it can
// be swapped for it once the toolchain has C++23.
//
//   Result<int> parse(std::string_view s) {
//     if (s.empty()) return fail("empty text");
//     return 42;
//   }
//   Result<void> run() { int v = OSTREL_TRY(parse("x")); ...; return {}; }
#pragma once

#include "base/error.h"

#include <fmt/format.h>

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrel {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
inline Failure<Error> fail(std::string message) { return {Error(std::move(message))}; }
inline Failure<Error> fail(const char* message) { return {Error(std::string(message))}; }

// fail_fmt("could not open {}", path)
template <class... Args>
Failure<Error> fail_fmt(fmt::format_string<Args...> f, Args&&... args) {
  return {Error(fmt::format(f, std::forward<Args>(args)...))};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT: implicit by design
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  template <class E2>
  Result(Failure<E2> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Wraps the error (if any) in an outer message.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return Failure<E>{std::move(error()).context(std::move(outer))};
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class E2>
  Result(Failure<E2> f) : err_(E(std::move(f.error))) {}  // NOLINT

  [[nodiscard]] bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(!ok()); return *err_; }
  const E& error() const& { assert(!ok()); return *err_; }
  E&& error() && { assert(!ok()); return std::move(*err_); }

  Result context(std::string outer) && {
    if (ok()) return {};
    return Failure<E>{std::move(*err_).context(std::move(outer))};
  }

 private:
  std::optional<E> err_;
};

namespace detail {
template <class R>
decltype(auto) take_value(R&& r) {
  if constexpr (std::is_void_v<typename std::decay_t<R>::value_type>) {
    return;
  } else {
    return std::move(r).value();
  }
}
}  // namespace detail

}  // namespace ostrel

// Evaluates a Result; on failure returns its error from the enclosing
// function, otherwise yields the value. Uses a GNU statement expression,
// which GCC and Clang accept in -std=c++20.
#define OSTREL_TRY(expr)                                                 \
  ({                                                                     \
    auto&& ostrel_try_result_ = (expr);                                  \
    if (!ostrel_try_result_.ok())                                        \
      return ::ostrel::fail(std::move(ostrel_try_result_).error());      \
    ::ostrel::detail::take_value(std::move(ostrel_try_result_));         \
  })
