// The library list's roll previews: a strip of each roll from its first
// frame, loaded off the interface thread. A loader uses the roll folder's
// "preview.png" while it is current, else reads the strip from a reduced
// level of the scan file (waiting, for a roll still being scanned, until
// its first tiles exist), stores it as "preview.png" and sends it back.
// The window installs what comes as a texture keyed by the roll folder.
#pragma once

#include "base/chan.h"
#include "gui/platform/window.h"
#include "gui/repaint.h"
#include "records/session.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::gui {

struct AppState;

inline constexpr const char* preview_file_name = "preview.png";
// A cached picture is used only from 240 rows; one taller than 479 rows or
// wider than 65,536 columns is never decoded.
inline constexpr uint32_t preview_min_rows = 240;
inline constexpr uint32_t preview_max_rows = 479;
inline constexpr uint32_t preview_max_columns = 65'536;

struct RollPreviewMessage {
  std::filesystem::path folder;  // the key the picture comes back under
  std::string name;
  RgbaImage image;  // alpha 255
};

// The application's roll-preview channel: loaders send, the window drains.
struct RollPreviewChannel {
  RollPreviewChannel();
  chan::Sender<RollPreviewMessage> tx;
  chan::Receiver<RollPreviewMessage> rx;
};

// What one loader is given; it owns its copy.
struct RollPreviewInput {
  chan::Sender<RollPreviewMessage> sender;
  std::filesystem::path folder;
  std::string name;
  std::optional<SessionJson> session;
  RepaintHandle repaint;
  std::chrono::milliseconds deadline{30'000};  // from the start of rendering
  std::chrono::milliseconds retry{200};        // between tries while no tile is written
};

// The pyramid level whose height is at least 240 and under 480 rows for a
// roll `height` rows high (0 under 480 rows), at most `last_level`.
uint32_t preview_level(uint32_t height, uint32_t last_level);

// The cached "preview.png" of the folder when it is current: not older than
// "session.json", its header within the limits, decoded to RGBA.
std::optional<RgbaImage> cached_roll_preview(const std::filesystem::path& folder);

// The loader's whole work: sends at most one message, then asks for a
// repaint.
void load_roll_list_previews(const RollPreviewInput& input);

// The thread body: load_roll_list_previews, with at most as many loaders
// rendering at once as the computer has cores.
void roll_list_loader_thread(RollPreviewInput input);

// The window's share, each frame: installs the pictures that came (by
// roll folder; one for a folder no longer listed is dropped), and starts a
// loader for each listed roll that has not asked yet.
void take_roll_previews(AppState& state);
void request_roll_previews(AppState& state);

}  // namespace ostrel::gui
