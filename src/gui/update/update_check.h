// The release check of a run: one thread that asks the release manifest
// once, and the frame loop's step that starts it and takes its one result.
#pragma once

#include "base/chan.h"
#include "gui/services/repaint.h"
#include "gui/services/shell_hooks.h"
#include "gui/update/release_check_state.h"
#include "gui/update/release_manifest.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// OSTREL_UPDATE_URL exactly as set (even empty) when it is UTF-8, else the
// built-in addresses.
std::vector<std::string> update_manifest_urls();

// Fetches, logs a failure as "[update] check skipped: {}", sends one
// result, asks for a repaint and ends.
void update_check_thread(chan::Sender<UpdateCheckResult> tx, RepaintHandle repaint, ManifestFetch fetch,
                         Version current);

// The first frame starts the check (when the shell gave a transport);
// later frames take its result without waiting, log a newer release and
// open the update notice.
void poll_update_check(ReleaseCheckState& check, const ShellHooks& shell, const RepaintHandle& repaint);

}  // namespace ostrel::gui
