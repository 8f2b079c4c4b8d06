/*
 * Turns the bytes of a release manifest into the notes the window shows. fetch_update_info asks
 * the addresses in turn and hands the first body that parses to update_info_from, which gathers
 * the releases between the running version and the latest, newest first. Versions go through
 * parse_version and shown texts through clean_display_text on the way. A failure before that point
 * is recorded and the next address tried, whereas a bad history entry costs only itself.
 */
#include "gui/update/release_manifest.h"

#include "base/text.h"
#include "records/record.h"
#include "scanners/device_text.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace ostrel::gui {

// The manifest's records, read by the record layer's rules (a key given
// twice is refused there).
inline const auto& describe(records::RecordTag<Manifest>) {
  using namespace records;
  // Built on the first call and kept, so the returned reference stays valid. The history is held
  // as a raw value, and its entries are read one by one later.
  static const auto desc = record<Manifest>("Manifest",                                      //
                                            required("version", &Manifest::version),         //
                                            optional("released", &Manifest::released),       //
                                            defaulted("highlights", &Manifest::highlights),  //
                                            optional("history", &Manifest::history));
  return desc;
}

namespace {

struct PastRelease {
  std::string version;
  std::vector<std::string> highlights;
};

inline const auto& describe(records::RecordTag<PastRelease>) {
  using namespace records;
  static const auto desc = record<PastRelease>("PastRelease",                               //
                                               required("version", &PastRelease::version),  //
                                               defaulted("highlights", &PastRelease::highlights));
  return desc;
}

// The tuple holds references into `v`, so it must be used while `v` lives, as in a single
// comparison.
auto ordered(const Version& v) { return std::tie(v.major, v.minor, v.patch); }

// One part of a version: an optional "+" and one or more decimal digits
// whose value fits in 32 bits.
std::optional<uint32_t> version_part(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // Leading zeros add nothing: "007" gives 7.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string trimmed(std::string_view s) { return scanners::trim_unicode_space(s).value_or(std::string()); }

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

struct Candidate {
  Version version;
  const std::vector<std::string>* highlights;
};

}  // namespace

bool is_newer(const Version& a, const Version& b) { return ordered(a) > ordered(b); }

std::optional<Version> parse_version(std::string_view text) {
  const std::string t = trimmed(text);
  std::string_view s = t;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  uint32_t parts[3] = {0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = s.find('.');
    const bool last = i == 2;
    // The first two parts need a dot after them and the third must have none. "2.2" fails at its
    // second part, "2.2.0." at its third.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto value = version_part(s.substr(0, dot));
    if (!value) return std::nullopt;
    parts[i] = *value;
    if (!last) s.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string clean_display_text(std::string_view text, size_t limit) {
  // Invalid bytes are replaced first, so that every character below is one.
  const std::string valid = utf8_lossy(text);
  std::string kept;
  kept.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
  const auto length = static_cast<int32_t>(valid.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has moved `i` past the character, so start..i spans its bytes and they are copied
    // unchanged.
    if (!is_control(c)) kept.append(valid, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  // Trimmed only now, since removing a control character can bare white space at either end.
  const std::string clean = trimmed(kept);
  const auto* cb = reinterpret_cast<const uint8_t*>(clean.data());
  const auto clen = static_cast<int32_t>(clean.size());
  // The byte offset after `limit - 1` characters, and whether more than
  // `limit` characters are there at all.
  size_t count = 0;
  int32_t cut = 0;
  for (int32_t i = 0; i < clen; ++count) {
    // Remembers where the last kept character ends, leaving room for the "…". With limit 5,
    // "abcdefg" has its cut at 4 and becomes "abcd…", while "abcde" is returned whole.
    if (limit > 0 && count == limit - 1) cut = i;
    U8_FWD_1(cb, i, clen);
  }
  if (count <= limit) return clean;
  if (limit == 0) return {};
  return clean.substr(0, static_cast<size_t>(cut)) + "…";
}

Result<Manifest> parse_manifest(std::string_view body) {
  if (!is_valid_utf8(body)) return fail("the manifest is not valid UTF-8");
  return records::read_json<Manifest>(body);
}

std::optional<UpdateInfo> update_info_from(const Manifest& manifest, const Version& current) {
  const std::optional<Version> latest = parse_version(manifest.version);
  if (!latest || !is_newer(*latest, current)) return std::nullopt;

  std::vector<Candidate> candidates{{*latest, &manifest.highlights}};
  std::vector<PastRelease> past;  // owns the history's highlights while candidates point at them
  // A history that is not an array is passed over, and the latest release is still reported.
  if (manifest.history && manifest.history->is_array()) {
    for (const records::Value& element : *manifest.history) {
      Result<PastRelease> read = records::from_value<PastRelease>(element);
      if (!read.ok()) continue;
      const std::optional<Version> v = parse_version(read->version);
      // Keeps versions strictly between the two: running 2.0.0 with 2.3.0 as latest, 2.1.0 stays
      // while 2.0.0 and 2.3.0 go. The latest release's notes thus come only from the top-level
      // highlights.
      if (!v || !is_newer(*v, current) || !is_newer(*latest, *v)) continue;
      past.push_back(std::move(*read));
    }
    // Pointers are taken only once `past` is complete, because push_back may move its elements.
    // The version parses again without fail, as the loop above kept only those that did.
    for (const PastRelease& p : past) candidates.push_back({*parse_version(p.version), &p.highlights});
  }
  // Stable, so that of two history entries with the same version the one listed first stays in
  // front, and the removal of duplicates below keeps that one.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return is_newer(a.version, b.version); });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const Candidate& a, const Candidate& b) { return a.version == b.version; }),
                   candidates.end());

  UpdateInfo info{*latest, current, std::nullopt, {}, 0};
  std::set<std::string> shown;
  std::vector<ReleaseNotes> with_notes;
  for (const Candidate& c : candidates) {
    ReleaseNotes notes{c.version, {}};
    size_t counted = 0;
    for (const std::string& h : *c.highlights) {
      if (counted == highlights_per_release) break;
      std::string text = clean_display_text(h, highlight_limit);
      if (text.empty()) continue;
      // Counted before the check for repeats, so a text already shown under a newer release still
      // takes one of the four places. If one of the first four is such a repeat, three are shown
      // and the fifth is not brought in.
      ++counted;
      if (shown.insert(text).second) notes.highlights.push_back(std::move(text));
    }
    // A release left without texts is dropped here, so it takes none of the kept places and is not
    // counted in `earlier`. With 15 releases left, 12 stay and `earlier` is 3.
    if (!notes.highlights.empty()) with_notes.push_back(std::move(notes));
  }
  if (with_notes.size() > releases_kept) {
    info.earlier = with_notes.size() - releases_kept;
    with_notes.resize(releases_kept);
  }
  info.releases = std::move(with_notes);
  if (manifest.released) info.released = clean_display_text(*manifest.released, released_limit);
  return info;
}

Result<std::optional<UpdateInfo>> fetch_update_info(const std::vector<std::string>& urls, const Version& current,
                                                    const ManifestFetch& fetch) {
  std::vector<std::string> records;
  for (const std::string& url : urls) {
    // Only OSTREL_UPDATE_URL can name no address: set empty, it turns the
    // check off.
    if (url.empty()) {
      records.push_back("OSTREL_UPDATE_URL is empty, which turns the release check off");
      continue;
    }
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
      records.push_back(fmt::format("{}: {}", url, https_only_words));
      continue;
    }
    Result<std::string> body = fetch(url);
    if (!body.ok()) {
      records.push_back(fmt::format("{}: {:#}", url, body.error()));
      continue;
    }
    // Tested before parsing, so an overlong body never reaches the JSON reader.
    if (body->size() >= manifest_size_limit) {
      records.push_back(fmt::format("{}: the manifest is {} bytes or longer", url, manifest_size_limit));
      continue;
    }
    Result<Manifest> manifest = parse_manifest(*body);
    if (!manifest.ok()) {
      records.push_back(fmt::format("{}: {:#}", url, manifest.error()));
      continue;
    }
    // The first valid manifest settles the answer, even when it names nothing newer; later
    // addresses are then not asked.
    return update_info_from(*manifest, current);
  }
  // Reached only when no address gave a valid manifest.
  return fail(fmt::format("{}", fmt::join(records, "; ")));
}

}  // namespace ostrel::gui
