/*
 * Turns templates and free text into names for exported files and folders. Rendering runs in a
 * fixed order: tokens are substituted, separator runs collapsed, the ends trimmed, the characters
 * sanitised and the ends trimmed again, so that each step cleans up after the ones before it. The
 * character filters share one UTF-8 decoder, while collapsing and ASCII trimming work on single
 * bytes, which cannot split a character because ASCII bytes never occur inside a longer UTF-8
 * sequence. Nothing is remembered between calls, so a caller of first_free_name has to record the
 * names it uses.
 */
#include "library/export_names.h"

#include "scanners/device_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::library {

namespace {

// Bounds the zeros that padding can add, however large a width the template asks for.
constexpr size_t max_width = 65535;

// Calls `each(code point, its bytes)` for every character; an invalid byte
// sequence comes as one code point below 0.
template <class Each>
void for_each_character(std::string_view text, Each&& each) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i on by at least one byte even for an invalid sequence, so the loop ends.
    U8_NEXT(bytes, i, length, c);
    each(c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
}

bool is_letter_or_digit(UChar32 c) { return c >= 0 && u_isalnum(c); }

std::string trim_white_space(std::string_view text) { return scanners::trim_unicode_space(text).value_or(""); }

std::string_view trim_ascii(std::string_view text, std::string_view set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

bool is_decimal_run(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The width a format gives: leading zeros skipped, then an optional "+" and
// a non-empty run of digits.
std::optional<size_t> format_width(std::string_view format) {
  // A format of zeros alone becomes empty here and gives no width: "03" gives 3, but "0" sends the
  // value through the transform.
  format.remove_prefix(std::min(format.find_first_not_of('0'), format.size()));
  if (!format.empty() && format.front() == '+') format.remove_prefix(1);
  if (!is_decimal_run(format)) return std::nullopt;
  size_t width = 0;
  for (char c : format) {
    width = width * 10 + static_cast<size_t>(c - '0');
    // Stopping inside the loop also keeps the product from overflowing: "70000" passes the limit
    // at its fifth digit and gives 65535.
    if (width > max_width) return max_width;
  }
  return width;
}

// An unsigned decimal integer of 64 bits, with an optional leading "+".
std::optional<uint64_t> unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!is_decimal_run(text)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, the parse fails just for values beyond 64 bits, which the renderer then
  // treats as text.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string padded(uint64_t value, size_t width) {
  std::string digits = std::to_string(value);
  // Digits are never cut: at width 3, 7 becomes "007" and 1234 stays "1234".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

std::string collapse_separator_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Different separators count as one run, so "a - b" becomes "a b".
    if (is_separator(c) && !out.empty() && is_separator(out.back())) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string file_name_template_render(std::string_view name_template, const NameTokenValues& tokens,
                                      std::string_view fallback, const NameValueTransform& transform) {
  std::string out;
  std::string_view rest = name_template;
  while (!rest.empty()) {
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, open));
    const size_t close = rest.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(rest.substr(open));  // an unclosed brace stays as text
      break;
    }
    const std::string_view token = rest.substr(open + 1, close - open - 1);
    // Done before the lookup so that an unknown token can simply be skipped. Values go straight to
    // the output, so braces inside them are not expanded.
    rest.remove_prefix(close + 1);

    const size_t colon = token.find(':');
    const std::string_view name = token.substr(0, colon);
    const std::optional<size_t> width =
        colon == std::string_view::npos ? std::nullopt : format_width(token.substr(colon + 1));
    const auto pair = std::find_if(tokens.begin(), tokens.end(), [&](const auto& p) { return p.first == name; });
    if (pair == tokens.end()) continue;
    // The value is parsed and written anew, so its own zeros do not count: "007" at width 2 gives
    // "07".
    const std::optional<uint64_t> number = width ? unsigned_decimal(trim_white_space(pair->second)) : std::nullopt;
    out += number ? padded(*number, *width) : transform(pair->second);
  }
  const std::string collapsed = collapse_separator_runs(out);
  const std::string clean = sanitize_file_name_token(trim_ascii(collapsed, " _-"));
  // Sanitising can put "_" at the ends, as "/a" becomes "_a", hence the second trim. It takes dots
  // too, so ".." ends up empty and gives the fallback.
  const std::string_view result = trim_ascii(clean, " _-.");
  return std::string(result.empty() ? fallback : result);
}

std::string sanitize_file_name_token(std::string_view text) {
  std::string out;
  for_each_character(trim_white_space(text), [&](UChar32 c, std::string_view bytes) {
    const bool kept = is_letter_or_digit(c) || c == ' ' || c == '-' || c == '.' || c == '_';
    out += kept ? bytes : std::string_view("_");
  });
  return trim_white_space(out);
}

std::string sanitize_folder_name_token(std::string_view text) {
  std::string joined;
  bool in_space = true;  // leading white space is dropped
  for_each_character(text, [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && u_isUWhiteSpace(c)) {
      in_space = true;
      return;
    }
    // The hyphen waits for the next visible character, so trailing white space adds none.
    if (in_space && !joined.empty()) joined.push_back('-');
    in_space = false;
    joined.append(bytes);
  });
  std::string out;
  // Filtering follows joining, so a dropped character leaves the hyphens on both its sides: "12 /
  // a" becomes "12-/-a", then "12--a".
  for_each_character(joined, [&](UChar32 c, std::string_view bytes) {
    if (is_letter_or_digit(c) || c == '-' || c == '.' || c == '_') out.append(bytes);
  });
  return out;
}

std::string first_free_name(std::string_view base, std::string_view extension, const std::set<std::string>& taken) {
  const auto numbered = [&](std::string_view suffix) {
    std::string name(base);
    name += suffix;
    if (!extension.empty()) {
      name += '.';
      name += extension;
    }
    return name;
  };
  std::string name = numbered("");
  // Names are compared whole, extension included: with "roll.tif" and "roll-2.tif" taken, "roll"
  // gives "roll-3.tif".
  for (uint64_t n = 2; taken.contains(name); ++n) name = numbered("-" + std::to_string(n));
  return name;
}

}  // namespace ostrel::library
