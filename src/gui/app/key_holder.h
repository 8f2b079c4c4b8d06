// Who holds the keyboard in front of the open roll. While a text field, a
// dialog or a question holds it, no roll key acts on the roll behind it:
// a key meant for the dialog must never change a frame the photographer
// cannot see. Escape goes to the topmost holder alone, which closes it
// where it has a close or a Cancel and else does nothing; either way that
// Escape is used up, so that one press does one thing.
//
// The holder is read once, as a frame begins, from what the last frame
// left open: a dialog that a key closes in this frame still holds that key.
#pragma once

#include <cstdint>

namespace ostrel::gui {

struct AppState;

// Topmost first, as they stand on the screen.
enum class KeyHolder : uint8_t {
  none,
  text_field,          // a field being typed into takes every key, Escape leaves it
  library_dialog,      // where the library is: its question, its move and its messages
  trim,                // a card's trim: its question, its progress and its outcome
  transfer_dialog,     // the Library dialog (Import / Export)
  modal,               // another modal window: a notice, the release notice, a pause
  quit_question,       // "Quit Ostrel?"
  leave_question,      // leaving a roll whose last save failed (switching, closing)
  film_type_question,  // "What film is this?"
  calibration,         // the calibration's dialogs and its notice
  redetect_question,   // "Re-run frame detection"
  about,               // the About window: it takes Escape, not the other keys
  card_question,       // a Scan History card's "Delete permanently?"
};

// The state's own holder now, the topmost one.
KeyHolder key_holder_now(const AppState& state);

// The holder of this frame's keys, read at the frame's first ask.
KeyHolder frame_key_holder(AppState& state);

// The frame's first step: reads the holder and, for a holder that is a
// plain window with a Cancel (a question), answers this frame's Escape
// with it. The modal windows take their own Escape through `escape_for`.
void take_frame_keys(AppState& state);

// Whether Escape was pressed in this frame and is `holder`'s.
bool escape_for(AppState& state, KeyHolder holder);

// Whether Ctrl+I may open the Library dialog in this frame: no dialog or
// question holds the keys, as the frame began or now, even while a field
// of one is typed into. A field of the main window leaves it free.
bool library_dialog_key_free(AppState& state);

// Whether the roll keys act in this frame: nothing held them as it began
// and nothing holds them now (the About window leaves them free).
bool roll_keys_free(AppState& state);

}  // namespace ostrel::gui
