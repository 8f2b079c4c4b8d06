/*
 * Turns failed saves into sentences for the user and keeps them in ScreenMessages. The opening
 * words are shared by the function that builds a save sentence and the one that recognises it, so
 * both follow a change of wording.
 */
#include "gui/services/screen_messages.h"

#include "base/error.h"

#include <fmt/format.h>

namespace ostrel::gui {

std::string save_failure_of(const Error& error) {
  if (is_out_of_space(error)) return std::string(full_disk_save_failure);
  return fmt::format("{}", error);
}

namespace {

constexpr std::string_view save_failure_opening = "Could not save this roll: ";

}  // namespace

// "the disk is full" gains a stop, while "Try again!" is left as it is.
std::string save_failure_sentence(std::string_view failure) {
  // A failure that already ends a sentence keeps its own stop.
  const bool stopped = !failure.empty() && (failure.back() == '.' || failure.back() == '!' || failure.back() == '?');
  return fmt::format("{}{}{}", save_failure_opening, failure, stopped ? "" : ".");
}

bool is_save_failure_sentence(std::string_view text) { return text.starts_with(save_failure_opening); }

void report(ScreenMessages& messages, const Result<void>& saved) {
  // A successful save leaves the status line untouched.
  if (!saved.ok()) messages.status = save_failure_sentence(save_failure_of(saved.error()));
}

void note_unkept_export_folder(ScreenMessages& messages, const Result<void>& noted) {
  // Cleared before the early return, so a second failure in the run removes the first one's text
  // and adds none. A success does not use up the one telling.
  messages.unkept.reset();
  if (noted.ok() || messages.unkept_said) return;
  messages.unkept_said = true;
  const std::string why = is_out_of_space(noted.error()) ? std::string("the disk that holds it is full")
                                                         : fmt::format("{}", noted.error());
  messages.unkept = fmt::format(
      "The export's folder could not be noted in your home folder: {}. Should an export there be cut off, the next "
      "start will not clear the unfinished files it leaves.",
      why);
}

}  // namespace ostrel::gui
