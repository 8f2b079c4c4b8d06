// The library list's roll previews: a strip of each roll from its first
// frame, loaded off the interface thread. A loader uses the roll folder's
// "preview.png" while it is current, else reads the strip from a reduced
// level of the scan file (waiting, for a scan not finished yet, until its
// tiles can be read), stores it as "preview.png" and sends it back.
// The window installs what comes as a texture keyed by the roll folder.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "gui/platform/window.h"
#include "gui/services/repaint.h"
#include "library/roll_list.h"
#include "records/session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct RollPreviewCache;
class TextureRegistry;

inline constexpr const char* preview_file_name = "preview.png";
// A cached picture is used only from 240 rows; one taller than 479 rows or
// wider than the widest strip a loader makes (within the texture limit of
// every graphics card) is never decoded. A strip is at least four times as
// wide as high, and as wide as the roll's frames.
inline constexpr uint32_t preview_min_rows = 240;
inline constexpr uint32_t preview_max_rows = 479;
inline constexpr uint32_t preview_columns_per_row = 4;
inline constexpr uint32_t preview_max_columns = 8192;

struct RollPreviewMessage {
  std::filesystem::path folder;  // the key the picture comes back under
  std::string name;
  RgbaImage image;  // alpha 255
  // The picture as "preview.png" holds it, when the roll's folder refused
  // to keep it: the window hands it back to be written again. With
  // `stored_again`, the picture that was written again.
  std::shared_ptr<const std::string> unstored_png;
  // The outcome of writing such a picture again (no image comes with it).
  std::optional<bool> stored_again;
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
  // Raised when the window goes: a loader waiting for tiles gives up.
  std::shared_ptr<std::atomic<bool>> stop;
  // The record has changed since the cached picture was made, whatever its
  // time says (a loader of the old record may have written it since): the
  // picture is made again from the scan.
  bool fresh = false;
  // A picture made before whose "preview.png" the folder refused: the
  // loader only writes it again and says whether it could.
  std::shared_ptr<const std::string> store_again;
};

// The pyramid level whose height is at least 240 and under 480 rows for a
// roll `height` rows high (0 under 480 rows), at most `last_level`.
uint32_t preview_level(uint32_t height, uint32_t last_level);

// The columns of a roll's card picture at pyramid `level` (whose height is
// `level_height`) from scan column `x_first`: four times its height, or up
// to the end of the record's last frame when that lies further, at most
// `preview_max_columns`.
uint64_t preview_strip_columns(uint32_t level_height, uint32_t level, uint64_t x_first,
                               const std::optional<SessionJson>& session);

// The cached "preview.png" of the folder when it is current: not older than
// "session.json", its header within the limits, decoded to RGBA.
std::optional<RgbaImage> cached_roll_preview(const std::filesystem::path& folder);

// The loader's whole work: sends at most one message, then asks for a
// repaint. True when it sent one. A scan file that cannot be opened, or a
// finished one without the tile it starts from, ends it at once; a scan
// not finished yet is looked at again every `retry` until `deadline`.
bool load_roll_list_previews(const RollPreviewInput& input);

// One roll's loading as a loader runs it: load_roll_list_previews, and
// when it finds no picture a message with an empty image, so that the card
// stops waiting; for an input with a picture to store again, that write
// and its outcome.
void roll_list_loader_thread(RollPreviewInput input);

// The loaders: a queue of rolls and at most `max_threads` threads that
// take rolls from it until it is empty. The threads are started through
// the window's background-thread registry, so that the exit hook waits for
// them; one that cannot start is logged and tried again at the next
// top_up, and its roll stays queued.
class RollPreviewLoaders {
 public:
  using Spawner = std::function<Result<void>(ThreadSpec spec, std::function<void()> body)>;
  using Loader = std::function<void(RollPreviewInput input)>;
  static constexpr size_t default_threads = 4;

  // Empty functions: spawn_background and roll_list_loader_thread.
  explicit RollPreviewLoaders(size_t max_threads = default_threads, Spawner spawn = {}, Loader load = {});
  // The rolls still queued are dropped; the loaders' roll in hand is
  // waited for (5 s at most).
  ~RollPreviewLoaders();
  RollPreviewLoaders(const RollPreviewLoaders&) = delete;
  RollPreviewLoaders& operator=(const RollPreviewLoaders&) = delete;

  // A roll already queued keeps its place and takes the newer input.
  void enqueue(RollPreviewInput input);
  // Starts loaders while rolls wait and fewer than the limit run; false
  // when one could not start (the caller asks to be called again).
  bool top_up();

  [[nodiscard]] size_t running() const;
  [[nodiscard]] size_t queued() const;
  // The most that ever ran at once.
  [[nodiscard]] size_t peak_running() const;

  struct Shared;  // the queue and counts, shared with the loaders

 private:
  std::shared_ptr<Shared> shared_;
};

// The window's share, each frame: installs the pictures that came (by
// roll folder; one for a folder no longer in `listed` is dropped; an empty
// one marks the preview failed; a picture's roll takes its folder's size
// again, since the loader keeps the picture there), and queues each listed roll that has not
// asked yet for the loaders. A picture whose "preview.png" its folder
// refused is kept and handed to a loader to be written again every
// `save_retry_interval` on the cache's clock, as a roll's record is, until
// the folder takes it.
void take_roll_previews(RollPreviewCache& previews, std::vector<library::RollListEntry>& listed,
                        TextureRegistry& textures);
void request_roll_previews(RollPreviewCache& previews, std::vector<library::RollListEntry>& listed,
                           const RepaintHandle& repaint);

// The next request writes every refused picture again at once (the
// library came back).
void store_refused_previews_now(RollPreviewCache& previews);

// A scan file that could not be put right never becomes final, nor has one
// cut short before its first strip a picture: such a roll's card says why
// instead of waiting for one. True when the entry is such a roll, whose
// preview is then marked failed and asked for no more.
bool skip_roll_without_picture(RollPreviewCache& previews, library::RollListEntry& entry);

// The entry's record has changed (graded, converted, turned): its picture
// is released and made again from the scan with the new record.
void remake_roll_preview(RollPreviewCache& previews, library::RollListEntry& entry, const RepaintHandle& repaint);

}  // namespace ostrel::gui
