// What the window shows of a newer release: the modal notice with the
// release notes and how to install it, and the slim banner across the top
// of the window. Drawing reports what the user did; the frame loop's steps
// below act on it.
#pragma once

#include "gui/services/repaint.h"
#include "gui/services/shell_hooks.h"
#include "gui/update/release_check_state.h"
#include "gui/update/release_manifest.h"

#include <string>

namespace ostrel::gui {

struct UpdateNoticeOutcome {
  bool download_requested = false;
  bool dismissed = false;  // "Not now"
};

struct UpdateBannerOutcome {
  bool download_requested = false;
  bool hide_requested = false;
};

inline constexpr float update_notice_width = 420.0f;

// The command the notice shows and copies: the built-in install script over
// https only, never an address from the manifest.
std::string install_command();

std::string update_title(const Version& latest);  // "Ostrel {} is available"
std::string update_versions_line(const UpdateInfo& info);
// "What's new", or "What's new since {}" when several releases are shown.
std::string whats_new_title(const UpdateInfo& info);
bool notes_show_versions(const UpdateInfo& info);
std::string earlier_releases_line(uint64_t earlier);
std::string banner_text(const Version& latest);  // "⬆  Ostrel {} is available"

// The notice's content inside its modal; "Copy command" puts the command on
// the clipboard at once.
UpdateNoticeOutcome draw_update_notice(const UpdateInfo& info);
void draw_release_notes(const std::vector<ReleaseNotes>& releases, uint64_t earlier, bool show_versions);
// The banner's row, between spaces of 4.
UpdateBannerOutcome draw_update_banner(const Version& latest, float width);

// The frame loop's steps: the notice while it is open, then (later in the
// frame) the banner, sliding open and shut.
void run_update_notice_step(ReleaseCheckState& check, const ShellHooks& shell);
void run_update_banner_step(ReleaseCheckState& check, const ShellHooks& shell, const RepaintHandle& repaint);

// The banner's height this frame (0 while shut), for the panels below it.
float update_banner_height(const ReleaseCheckState& check);

}  // namespace ostrel::gui
