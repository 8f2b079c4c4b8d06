// The manifest "ostrel-library.json", the first entry of a library
// archive: when it was written, the archive format and the program that
// wrote it.
//
//   {
//     "created": "2026-12-17T13:05:39.120+00:00",
//     "format": 1,
//     "ostrel": "2.1.0"
//   }
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::library {

inline constexpr std::string_view manifest_entry_name = "ostrel-library.json";
// The format this program writes; a reader refuses anything newer.
inline constexpr uint64_t library_archive_format = 1;

// A moment in UTC in RFC 3339 form: "YYYY-MM-DDTHH:MM:SS", then "." and 3, 6
// or 9 digits when the sub-second part is not zero (the fewest that hold it
// exactly), then "+00:00" (never "Z").
std::string manifest_time_text(std::chrono::system_clock::time_point when);

// The manifest's text for an archive written at `when`: two-space indent, no
// newline after the closing brace.
std::string manifest_json(std::chrono::system_clock::time_point when);

// Judges a manifest's bytes. Errors: "the export's manifest is unreadable"
// (cause: the JSON reader's message) when they are not one JSON value with
// only white space after it; "This export was made by a newer Ostrel.
// Update Ostrel to import it." when "format" is an integer of 2 or more.
// Everything else passes: no other key is looked at.
Result<void> check_manifest(std::string_view bytes);

}  // namespace ostrel::library
