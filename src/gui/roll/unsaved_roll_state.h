// A roll about to be left (closed, or closed by opening another roll or by
// switching the library) while its last save failed: what is held back
// until the photographer answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::gui {

struct AppState;

struct UnsavedRollLeave {
  uint64_t roll_id = 0;
  std::string title;    // the question's title: "Close this roll?"
  std::string leaving;  // what goes ahead, for the sentence: "Closing it"
  std::string anyway;   // the button that leaves all the same: "Close anyway"
  // Runs what was held back, once the roll is saved or may be left.
  std::function<void(AppState&)> go_ahead;
  int failed_retries = 0;  // "Try again" pressed and the save failed again
};

}  // namespace ostrel::gui
