// Who holds the keyboard in front of the open roll. Every window, popup,
// menu and question that is not a panel of the main window holds it because
// it is drawn: it says so where it begins (`hold_keyboard`), and while it is
// drawn no roll key acts on the roll behind it. A key meant for a dialog
// must never change a frame the photographer cannot see, whichever dialog
// it is: there is no list of dialogs to keep.
//
// A hold lasts the frame it is drawn in and the frame after, and the roll
// keys are read once every window of the frame was drawn: a key pressed in
// the frame a window opens, or in the frame one closes, never reaches the
// roll.
//
// Escape goes to the topmost holder alone, as the frames stood when it was
// pressed (the holders of the frame before, the one in front first). The
// holder answers it with its Cancel or its close where it has one, and else
// lets it go; either way that Escape is used up, so that one press does one
// thing. A text field being typed into takes Escape first: it leaves the
// field.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::gui::ui {

enum class KeyHold : uint8_t {
  every_key,    // nothing behind the window takes a key
  escape_only,  // takes Escape and leaves the roll keys free (the About window)
};

// Right after the window's Begin (or BeginPopup, BeginPopupModal, BeginCombo
// when it returned true), or where a question inside a panel is drawn:
// holds the keyboard. Returns whether this frame's Escape is this holder's.
bool hold_keyboard(KeyHold hold = KeyHold::every_key);

// For the code that draws inside a window it did not begin itself (one of
// the shared modal frames): whether the window being drawn holds the
// keyboard and this frame's Escape is its own.
bool escape_here();

// Whether this frame's Escape is the window named `window_name`'s, for a
// step that decides before it draws the window.
bool escape_goes_to(std::string_view window_name);

// Whether the keys are the main window's: nothing holds them in this frame
// so far, nor did in the frame before. `escape_too`, for Escape itself:
// nothing holds the keyboard in this frame so far (the About window
// included) and no holder took this Escape.
bool keys_with_main_window(bool escape_too = false);

// The root windows holding the keyboard in this frame (or the one just
// drawn, between frames), by window ID.
std::vector<ImGuiID> keyboard_holding_windows();

}  // namespace ostrel::gui::ui
