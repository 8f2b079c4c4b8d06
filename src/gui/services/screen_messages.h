// The window's words for the user that outlive a frame: the Scan pane's
// one-line message, a notice with the time it was posted, and a message
// that stays until replaced.
#pragma once

#include "base/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// A notice with the time it was posted (a refused roll opening), for its
// fading.
struct PostedNotice {
  std::string text;
  std::chrono::steady_clock::time_point posted_at;
};

struct ScreenMessages {
  std::optional<std::string> status;  // the Scan pane's one-line message
  std::optional<PostedNotice> notice;
  std::optional<std::string> text;       // stays until replaced (a scan that does not open)
  std::optional<std::string> recovered;  // what the start put right; stays until dismissed
  // What the program could not keep in the home folder (its disk full):
  // said under the export once in a run, until the next export starts.
  std::optional<std::string> unkept;
  bool unkept_said = false;
};

// After an export noted (or failed to note) its folder in the home folder:
// the first failure of the run is put in `unkept`, in a sentence.
void note_unkept_export_folder(ScreenMessages& messages, const Result<void>& noted);

// What a save that found the library's disk full keeps in a roll's
// `save_failure`.
inline constexpr std::string_view full_disk_save_failure = "the disk that holds the library is full";

// What a failed save keeps in a roll's `save_failure`: a full disk in the
// photographer's words, else the error as it is.
std::string save_failure_of(const Error& error);

// "Could not save this roll: {failure}." for a `save_failure_of`, the one
// sentence every place that says a failed save shows.
std::string save_failure_sentence(std::string_view failure);

// Whether a text is such a sentence.
bool is_save_failure_sentence(std::string_view text);

// Puts that sentence on the status line when an edit's save failed, in the
// words of the roll's own line.
void report(ScreenMessages& messages, const Result<void>& saved);

}  // namespace ostrel::gui
