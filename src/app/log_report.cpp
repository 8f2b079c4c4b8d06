/*
 * Turns log text and log file names into what a report needs: text with given patterns and the
 * user name replaced, long text cut in the middle, and short facts such as version, scanner and
 * outcome. The functions share no state and open no files; each works only on its arguments. The
 * parsers rely on the exact wording and columns of log lines and file names, so a change where
 * those are written needs a matching change here. A fact that is not found gives a default or an
 * empty optional.
 */
#include "app/log_report.h"

#include "base/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <tuple>

namespace ostrel::app {
namespace {

// Calls `fn(line)` for each line: split at line feeds, a carriage return
// before the feed dropped, a last line without a feed included. Stops when
// `fn` returns true.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A carriage return at the end of an unfinished last line stays, as no feed follows it.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(line)) return;
    // For the last line this passes the end and stops the loop. "a\n" gives one line, with no
    // empty one after it.
    start = end + 1;
  }
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The code point that starts at `i` of valid UTF-8 text.
char32_t code_point_at(std::string_view s, size_t i) {
  // Bytes past the end read as 0, so a sequence cut short never reads outside the text. The bytes
  // C3 A9 give (3 << 6) | 29 hex, which is E9.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(i + k < s.size() ? s[i + k] : 0); };
  const unsigned char c = b(0);
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0) return ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
  if ((c & 0xF0) == 0xE0) return ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  return ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
}

size_t utf8_length_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  // Held to the bytes that are left, so a caller stepping by this length never passes the end.
  return std::min(n, s.size() - i);
}

// A character that continues a folder name: then the user name is only the
// start of a longer name and stays.
bool continues_name(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  const char c = s[i];
  if (c == '-' || c == '.' || c == '_') return true;
  return u_isalnum(static_cast<UChar32>(code_point_at(s, i))) != 0;
}

// `pattern` must not be empty, or the search would never move on. Inserted text is not searched
// again: "aaa" with "aa" replaced by "b" gives "ba".
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at; (at = text.find(pattern, start)) != std::string_view::npos; start = at + pattern.size()) {
    out.append(text.substr(start, at - start));
    out.append(replacement);
  }
  out.append(text.substr(start));
  return out;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string scrub_log_text(std::string_view text, const std::vector<ScrubRule>& rules, std::string_view user_name) {
  std::string current(text);
  // Each rule works on the result of the one before, so a longer path must come before a shorter
  // one that it contains.
  for (const ScrubRule& rule : rules) {
    if (rule.pattern.empty()) continue;
    current = replace_all(current, rule.pattern, rule.replacement);
  }
  // An empty name would match at every position without moving forward.
  if (user_name.empty()) return current;
  std::string out;
  out.reserve(current.size());
  const std::string_view s = current;
  size_t start = 0;
  for (size_t at; (at = s.find(user_name, start)) != std::string_view::npos; start = at + user_name.size()) {
    out.append(s.substr(start, at - start));
    // For the user name "photo", "/home/photo/x" has the name replaced, while "/home/photos" and
    // "myphoto" stay as they are.
    const bool after_separator = at > 0 && (s[at - 1] == '/' || s[at - 1] == '\\');
    const bool whole_name = !continues_name(s, at + user_name.size());
    out.append(after_separator && whole_name ? std::string_view("<user>") : user_name);
  }
  out.append(s.substr(start));
  return out;
}

CutPoints log_cut_points(std::string_view text) {
  CutPoints p;
  // The head keeps whole lines only: with the last feed at offset 7 it ends at 8. Without a feed
  // in range it is empty.
  const size_t last_head_feed = text.substr(0, log_cut_head).rfind('\n');
  p.head_end = last_head_feed == std::string_view::npos ? 0 : last_head_feed + 1;
  const size_t from = text.size() > log_cut_tail ? text.size() - log_cut_tail : 0;
  // The line that the tail's limit falls in is dropped up to its feed; without a feed the tail is
  // empty.
  const size_t first_tail_feed = text.find('\n', from);
  p.tail_start = first_tail_feed == std::string_view::npos ? text.size() : first_tail_feed + 1;
  return p;
}

std::string join_cut_text(std::string_view head, uint64_t left_out, std::string_view tail) {
  return fmt::format("{}# \u2026 {} bytes left out here \u2026\n{}", head, left_out, tail);
}

std::string cut_log_text(std::string_view text) {
  if (text.size() <= log_cut_limit) return std::string(text);
  const CutPoints p = log_cut_points(text);
  // The subtraction is unsigned and needs head_end not to pass tail_start. That holds as long as
  // log_cut_limit is at least log_cut_head plus log_cut_tail.
  return join_cut_text(text.substr(0, p.head_end), p.tail_start - p.head_end, text.substr(p.tail_start));
}

VersionAndSystem log_version_and_system(std::string_view body) {
  std::string_view first = body.substr(0, body.find('\n'));
  if (first.size() < body.size() && !first.empty() && first.back() == '\r') first.remove_suffix(1);
  VersionAndSystem out{"", "linux x86_64"};
  constexpr std::string_view prefix = "# ostrel ";
  // Without this prefix the version stays empty and the system keeps its default.
  if (first.substr(0, prefix.size()) != prefix) return out;
  const std::string_view rest = first.substr(prefix.size());
  const size_t open = rest.find('(');
  const size_t close = open == std::string_view::npos ? open : rest.find(')', open + 1);
  if (close != std::string_view::npos) {
    const std::string_view inside = rest.substr(open + 1, close - open - 1);
    // "# ostrel x (1.4, linux arm64)" gives version "1.4" and system "linux arm64". Without such a
    // pair in brackets, "# ostrel 1.4 started" gives "1.4" and the default system.
    if (const size_t comma = inside.find(", "); comma != std::string_view::npos) {
      out.version = std::string(inside.substr(0, comma));
      out.system = std::string(inside.substr(comma + 2));
      return out;
    }
  }
  out.version = std::string(rest.substr(0, rest.find(' ')));
  return out;
}

std::optional<std::string> firmware_log_scanner_id(std::string_view name) {
  // The 51 characters are a 15-character stamp, "-velket-" (8), the id (24) and ".log" (4). The
  // size is tested first because substr throws when it starts past the end.
  if (name.size() != 51 || name.substr(15, 8) != "-velket-" || name.substr(47) != ".log") return std::nullopt;
  const std::string_view id = name.substr(23, 24);
  if (!std::all_of(id.begin(), id.end(), is_upper_hex)) return std::nullopt;
  return std::string(id);
}

std::string log_scanner_part(std::string_view name, std::string_view stamp, LogFileKind kind,
                             const std::vector<FirmwareLogName>& firmware_logs, std::string_view machine) {
  std::optional<std::string> id;
  if (kind == LogFileKind::firmware) {
    id = firmware_log_scanner_id(name);
  } else {
    std::vector<std::pair<std::string, std::string>> pairs;  // (stamp, uuid text)
    for (const FirmwareLogName& f : firmware_logs) {
      if (auto fid = firmware_log_scanner_id(f.name)) pairs.emplace_back(f.stamp, std::move(*fid));
    }
    // Sorted by stamp, then id, so that equal stamps settle on the smallest id whatever order the
    // names came in.
    std::sort(pairs.begin(), pairs.end());
    const std::pair<std::string, std::string>* chosen = nullptr;
    for (const auto& p : pairs) {
      if (p.first == stamp) {
        chosen = &p;
        break;
      }
    }
    if (!chosen) {
      // The newest scanner seen before this run; the oldest one after it otherwise.
      for (const auto& p : pairs) {
        // Stamps compare as text, so their text order must be their time order. With "10", "20"
        // and "30" on hand, a log of "25" takes the scanner of "20", and one of "05" falls through
        // to the oldest, "10".
        if (p.first < stamp && (!chosen || p.first > chosen->first)) chosen = &p;
      }
    }
    if (!chosen && !pairs.empty()) chosen = &pairs.front();
    if (chosen) id = chosen->second;
  }
  return id ? *id : fmt::format("none-{}", machine);
}

std::optional<ScannerDetail> find_scanner_detail(std::string_view text, std::string_view scanner_uuid) {
  const std::string needle = fmt::format(" scanner {} is ", scanner_uuid);
  std::optional<std::string_view> found;
  for_each_line(text, [&](std::string_view line) {
    // The first matching line decides; if it has no firmware part, later lines are not tried.
    if (contains(line, needle)) found = line;
    return found.has_value();
  });
  if (!found) return std::nullopt;
  const std::string_view rest = found->substr(found->find(needle) + needle.size());
  constexpr std::string_view firmware_mark = ", firmware ";
  // Searched from the right, so a serial number that itself holds this text is kept whole.
  const size_t at = rest.rfind(firmware_mark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view serial = rest.substr(0, at);
  const std::string_view firmware = trim_blanks(rest.substr(at + firmware_mark.size()));
  ScannerDetail detail;
  if (serial != "without a serial number") detail.serial = std::string(serial);
  detail.firmware = std::string(firmware);
  return detail;
}

LogOutcome log_outcome(std::string_view body) {
  const auto detail_of = [](std::string_view line) -> std::string {
    constexpr size_t start = 30;  // after the time stamp and " ERROR "
    if (line.size() < start) return std::string(line);
    // A continuation byte here means the cut would split a character, so the whole line is kept.
    if (line.size() > start && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) return std::string(line);
    return std::string(line.substr(start));
  };
  std::optional<std::string_view> panic_line, no_start_line;
  bool closed = false;
  for_each_line(body, [&](std::string_view line) {
    if (!panic_line && contains(line, " ERROR thread '") && contains(line, "' panicked at ")) panic_line = line;
    if (!no_start_line && contains(line, " ERROR ostrel could not start")) no_start_line = line;
    constexpr std::string_view closing = " INFO  ostrel closed";
    if (line.size() >= closing.size() && line.substr(line.size() - closing.size()) == closing) closed = true;
    // A panic outranks the other outcomes, so reading can stop at the first one. Otherwise the
    // whole text is read, and a failed start outranks a closing line.
    return panic_line.has_value();
  });
  if (panic_line) return {"panic", detail_of(*panic_line)};
  if (no_start_line) return {"no-start", detail_of(*no_start_line)};
  if (closed) return {"closed", std::nullopt};
  return {"unclean", std::nullopt};
}

std::string header_value(std::string_view text) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < 300; ++chars) {
    const size_t n = utf8_length_at(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // One character gives one output byte, so a two-byte letter becomes a single "?" and the limit
    // of 300 counts characters.
    out += (n == 1 && c >= 32 && c <= 126) ? static_cast<char>(c) : '?';
    i += n;
  }
  // Trimmed after the limit is applied, so spaces at the start count towards the 300; text of
  // spaces alone gives an empty value.
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace ostrel::app
