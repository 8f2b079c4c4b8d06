// The four windows of the library location controller: the confirmation of
// a chosen folder, the progress of a move, a result or refusal, and the
// notice that the library's drive is missing. Each is modal, only draws,
// and reports which of its controls were used in this frame; the controller
// decides everything.
#pragma once

#include "gui/library/library_dialog.h"

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::gui {

inline const ImVec4 library_error_colour{220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f};

inline constexpr std::string_view library_folder_title = "Library folder";
inline constexpr std::string_view moving_title = "Moving the library";
inline constexpr std::string_view not_found_title = "Library not found";
inline constexpr std::string_view network_warning_text =
    "This folder is on a network drive, which is not suitable for a library: scans written to it are likely to stall "
    "or fail. Choose a disk attached to this computer.";
inline constexpr std::string_view library_disk_note =
    "The library needs a fast disk that is always connected. A scanner streams about 60 MB/s while the film moves, a "
    "roll is several gigabytes, and Ostrel reads the scans back constantly while you work on them.\n\n"
    "Suitable: an internal SSD, or an external SSD on USB 3 or Thunderbolt.\n\n"
    "Not suitable: network drives (a NAS, or any SMB, NFS or AFP share), cloud-synced folders (Dropbox, iCloud "
    "Drive, OneDrive, Google Drive), SD cards and USB sticks, and hard disks on USB 2. They stall or drop out under "
    "a sustained write, and the scan stalls or is lost with them.";

struct ConfirmFlags {
  bool move = false;
  bool new_library = false;
  bool use = false;
  bool cancel = false;
};

struct NotFoundFlags {
  bool choose = false;
  bool use_default = false;
};

// "Library folder": the target, a network warning, what each action does,
// the note on suitable disks, and the buttons for the case.
void show_confirm_window(const std::filesystem::path& target, bool is_library, bool on_network_drive,
                         const ImVec4& error_colour, const std::optional<std::filesystem::path>& current,
                         uint64_t current_size, ConfirmFlags& flags);

// "Moving the library": a bar once the total is known (else a spinner and
// "Working…"), and Cancel, which raises the progress's cancel flag;
// "Cancelling…" once it is raised (`cancelling`, read at the frame's start).
void show_move_window(const std::filesystem::path& to, uint64_t copied, uint64_t total, MoveProgress& progress,
                      bool cancelling);

// The message, in the error colour when it is an error, and "OK".
void show_message_window(const LibraryDialog::Message& message, const ImVec4& error_colour, bool& dismissed);

// "Library not found": where the library should be, a spinner while it is
// looked for, "Choose another folder…" and, with a default folder, "Use the
// default folder".
void show_library_not_found_window(const std::filesystem::path& configured,
                                   const std::optional<std::filesystem::path>& default_folder, NotFoundFlags& flags);

// Closes the library windows' modal when none of them was drawn in this
// frame, so that it does not keep the main window from input.
void close_library_window_if_open();

// Whether this frame's Escape is for the library windows, read before
// they are drawn.
bool library_window_escape();

// The move window's bar: copied over total in 32-bit floating point, at
// most 1.
float move_fraction(uint64_t copied, uint64_t total);

}  // namespace ostrel::gui
