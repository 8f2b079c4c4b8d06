#include "gui/previews/roll_previews.h"

#include "base/file_io.h"
#include "base/hash.h"
#include "base/image_codecs.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/thread.h"
#include "gui/platform/textures.h"
#include "gui/previews/roll_preview_cache.h"
#include "gui/previews/roll_preview_grade.h"
#include "gui/roll/roll_helpers.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/written_length.h"
#include "gui/services/background_threads.h"
#include "library/png_chunks.h"
#include "pipeline/roll/film_end.h"
#include "pipeline/scan_file/scan_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// A cached picture is at most 479 × 65,536 RGB pixels; with PNG's overhead
// it stays well under this.
constexpr uint64_t preview_file_max_bytes = 128ull << 20;

std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}

// The PNG's size from its IHDR chunk, before anything is decoded.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& bytes) {
  static const std::string signature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  return std::pair{be32(bytes, 16), be32(bytes, 20)};
}

RgbaImage rgba_from(const RgbImage& rgb) {
  RgbaImage out{static_cast<int>(rgb.width), static_cast<int>(rgb.height), {}};
  out.pixels.resize(size_t(rgb.width) * rgb.height * 4);
  for (size_t i = 0, n = size_t(rgb.width) * rgb.height; i < n; ++i) {
    out.pixels[i * 4 + 0] = rgb.pixels[i * 3 + 0];
    out.pixels[i * 4 + 1] = rgb.pixels[i * 3 + 1];
    out.pixels[i * 4 + 2] = rgb.pixels[i * 3 + 2];
    out.pixels[i * 4 + 3] = 255;
  }
  return out;
}

// The level with a written tile at the first column, from `level` down to 0.
std::optional<uint32_t> level_with_data(const pipeline::ScanLayout& layout, uint32_t level, uint64_t x_first) {
  for (uint32_t k = level + 1; k-- > 0;) {
    const uint64_t last_column = layout.levels[k].column_capacity - 1;
    const uint64_t t = std::min((x_first >> k) >> 9, last_column);
    if (layout.tile_offset(k, t, 0) != 0) return k;
  }
  return std::nullopt;
}

// The picture names the record it was made from: its turns and grade are
// that record's. A record whose write failed (a flush the disk refused) is
// not the one on the disk, and a picture of it must not stand for the
// roll at the next start, whatever the files' times say.
constexpr std::string_view record_key_keyword = "Ostrel record";

std::string record_key(const SessionJson& record) {
  const std::string text = session_json_text(record);
  return fmt::format("{:016x}", siphash13({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

// Whether a picture that names a record names the one the roll's folder
// holds; one that names none is judged by its age alone.
bool shows_record_on_disk(const fs::path& folder, const std::string& png) {
  const std::optional<std::string> shown = library::png_text_chunk(png, record_key_keyword);
  if (!shown) return true;
  auto text = read_regular_file(folder / session_file_name, session_file_max_bytes);
  if (!text.ok()) return false;
  auto record = read_session_json(*text);
  return record.ok() && record_key(*record) == *shown;
}

// The picture as "preview.png"; when the folder refuses it, its bytes, for
// the window to hand back to be written again once the folder takes writes.
std::shared_ptr<const std::string> store_preview(const fs::path& folder, const RgbImage& rgb,
                                                 const std::optional<SessionJson>& record) {
  cv::Mat image(static_cast<int>(rgb.height), static_cast<int>(rgb.width), CV_8UC3,
                const_cast<uint8_t*>(rgb.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
  std::vector<uchar> png;
  if (!encode_image(".png", bgr, png)) return nullptr;
  std::string encoded(reinterpret_cast<const char*>(png.data()), png.size());
  if (record) {
    auto keyed = library::with_png_text_chunk(encoded, record_key_keyword, record_key(*record));
    if (!keyed.ok()) return nullptr;
    encoded = std::move(keyed).value();
  }
  auto bytes = std::make_shared<const std::string>(std::move(encoded));
  if (replace_file_contents(folder / preview_file_name, *bytes).ok()) return nullptr;
  return bytes;
}

void send(const RollPreviewInput& input, RgbaImage image, std::shared_ptr<const std::string> unstored_png = nullptr) {
  (void)input.sender.send(RollPreviewMessage{input.folder, input.name, std::move(image), std::move(unstored_png)});
  input.repaint();
}

bool stopped(const RollPreviewInput& input) { return input.stop && input.stop->load(); }

enum class ScanLook { sent, never, not_final };

// One look at the roll's scan file. A file that cannot be opened (missing,
// not a regular file, a damaged header) will not open by waiting, nor will
// a finished one gain its first tile: only a scan not yet finished, whose
// tiles show once its file is final, is worth another look. Waiting on the
// others would hold one of the few loaders while other rolls' pictures
// queue behind it.
ScanLook render_from_scan(const RollPreviewInput& input, uint64_t x_first) {
  auto file = pipeline::open_scan_file(input.folder / "image.tiff");
  if (!file.ok()) return ScanLook::never;
  if (file->loaded_levels == 0) return ScanLook::not_final;
  const pipeline::ScanLayout& layout = *file->layout;
  const uint32_t last = std::min<uint32_t>(file->loaded_levels - 1, pipeline::SCAN_LEVELS - 1);
  const auto k = level_with_data(layout, preview_level(layout.height(), last), x_first);
  if (!k) return ScanLook::never;
  const uint64_t width = preview_strip_columns(layout.levels[*k].height, *k, x_first, input.session);
  // The picture ends where the roll's film does: not past the columns the
  // scan reached (the rest of the level's last tile is black), nor into
  // the black rest of a last strip the scan ended within.
  const uint64_t capacity = layout.levels[0].column_capacity * pipeline::TILE_SIZE;
  const auto reached = static_cast<uint32_t>(std::min<uint64_t>(
      input.session ? recorded_roll_width(input.session->scan, layout) : written_length(layout), capacity));
  const uint64_t film_columns = pipeline::film_columns_at_level(roll_film_end(*file, reached), reached, *k);
  const std::optional<RgbImage> picture =
      read_roll_preview_strip(file->fd->get(), layout, *k, x_first, width, film_columns, input.session);
  if (!picture) return ScanLook::never;
  std::shared_ptr<const std::string> unstored = store_preview(input.folder, *picture, input.session);
  send(input, rgba_from(*picture), std::move(unstored));
  return ScanLook::sent;
}

}  // namespace

struct RollPreviewLoaders::Shared {
  size_t max_threads = default_threads;
  Spawner spawn;
  Loader load;
  mutable std::mutex mutex;      // guards everything below
  std::condition_variable left;  // a loader has ended
  std::deque<RollPreviewInput> queue;
  size_t running = 0;
  size_t unclaimed = 0;  // started, not yet holding a roll
  size_t peak = 0;
  bool stopping = false;
  bool failure_logged = false;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// A loader's life: rolls from the queue, one after another, until none is
// left. It leaves under the lock, so a roll queued later always finds
// either this loader or room for a new one.
void run_loader(const std::shared_ptr<RollPreviewLoaders::Shared>& shared) {
  for (bool first = true;; first = false) {
    std::unique_lock lock(shared->mutex);
    if (first) --shared->unclaimed;
    if (shared->stopping || shared->queue.empty()) {
      --shared->running;
      shared->left.notify_all();
      return;
    }
    RollPreviewInput input = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    shared->load(std::move(input));
  }
}

}  // namespace

RollPreviewLoaders::RollPreviewLoaders(size_t max_threads, Spawner spawn, Loader load)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = std::max<size_t>(1, max_threads);
  shared_->spawn = spawn ? std::move(spawn) : Spawner([](ThreadSpec spec, std::function<void()> body) {
    return spawn_background(std::move(spec), std::move(body));
  });
  shared_->load = load ? std::move(load) : Loader(roll_list_loader_thread);
}

RollPreviewLoaders::~RollPreviewLoaders() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->stop->store(true);
  shared_->queue.clear();
  // A loader finishes the one preview in hand; the window's end waits for
  // that, a few seconds at most, rather than leave it decoding while the
  // process goes.
  shared_->left.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->running == 0; });
}

void RollPreviewLoaders::enqueue(RollPreviewInput input) {
  std::lock_guard lock(shared_->mutex);
  if (!input.stop) input.stop = shared_->stop;
  for (RollPreviewInput& queued : shared_->queue) {
    if (queued.folder != input.folder || queued.name != input.name) continue;
    // A picture still to be made is stored when it is made.
    if (input.store_again && !queued.store_again) return;
    input.fresh = input.fresh || queued.fresh;
    queued = std::move(input);
    return;
  }
  shared_->queue.push_back(std::move(input));
}

bool RollPreviewLoaders::top_up() {
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stopping || shared_->running >= shared_->max_threads || shared_->unclaimed >= shared_->queue.size())
        return true;
      ++shared_->running;
      ++shared_->unclaimed;
      shared_->peak = std::max(shared_->peak, shared_->running);
    }
    auto started = shared_->spawn(ThreadSpec{"roll-preview"}, [shared = shared_] { run_loader(shared); });
    std::lock_guard lock(shared_->mutex);
    if (started.ok()) {
      shared_->failure_logged = false;
      continue;
    }
    --shared_->running;
    --shared_->unclaimed;
    if (!shared_->failure_logged)
      OSTREL_WARN("ostrel", "[history] a preview loader could not start, trying again later: {}", started.error());
    shared_->failure_logged = true;
    return false;
  }
}

size_t RollPreviewLoaders::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

size_t RollPreviewLoaders::queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

size_t RollPreviewLoaders::peak_running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->peak;
}

RollPreviewChannel::RollPreviewChannel() {
  auto [s, r] = chan::unbounded<RollPreviewMessage>();
  tx = std::move(s);
  rx = std::move(r);
}

uint64_t preview_strip_columns(uint32_t level_height, uint32_t level, uint64_t x_first,
                               const std::optional<SessionJson>& session) {
  uint64_t width = uint64_t{preview_columns_per_row} * level_height;
  // A strip four times as wide as high holds two or three frames: it
  // reaches on to the end of the roll's last frame, so that every frame is
  // on the card.
  if (session) {
    uint64_t last_end = 0;
    for (const FrameSnap& f : session->frames) last_end = std::max<uint64_t>(last_end, f.x_end);
    if (last_end > x_first && level < 64) {
      const uint64_t step = uint64_t{1} << level;
      width = std::max(width, (last_end - x_first + step - 1) / step);
    }
  }
  return std::min<uint64_t>(width, preview_max_columns);
}

uint32_t preview_level(uint32_t height, uint32_t last_level) {
  uint32_t k = 0;
  while (k < 13 && uint64_t(height) >= uint64_t(480) << k) ++k;
  return std::min(k, last_level);
}

std::optional<RgbaImage> cached_roll_preview(const fs::path& folder) {
  const auto picture_time = modified(folder / preview_file_name);
  const auto record_time = modified(folder / "session.json");
  if (!picture_time || !record_time || *picture_time < *record_time) return std::nullopt;
  auto bytes = read_regular_file(folder / preview_file_name, preview_file_max_bytes);
  if (!bytes.ok()) return std::nullopt;
  const auto size = png_size(bytes.value());
  if (!size || size->first == 0 || size->second < preview_min_rows || size->second > preview_max_rows ||
      size->first > preview_max_columns)
    return std::nullopt;
  const std::string& b = bytes.value();
  if (!shows_record_on_disk(folder, b)) return std::nullopt;
  const cv::Mat raw(1, static_cast<int>(b.size()), CV_8UC1, const_cast<char*>(b.data()));
  const cv::Mat decoded = decode_image(raw, cv::IMREAD_COLOR);
  if (decoded.empty() || decoded.rows < static_cast<int>(preview_min_rows)) return std::nullopt;
  cv::Mat rgba;
  cv::cvtColor(decoded, rgba, cv::COLOR_BGR2RGBA);
  RgbaImage out{rgba.cols, rgba.rows, {}};
  out.pixels.assign(rgba.data, rgba.data + size_t(rgba.cols) * rgba.rows * 4);
  return out;
}

bool load_roll_list_previews(const RollPreviewInput& input) {
  if (auto cached = input.fresh ? std::nullopt : cached_roll_preview(input.folder)) {
    send(input, std::move(*cached));
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + input.deadline;
  uint64_t x_first = 0;
  if (input.session && !input.session->frames.empty()) x_first = input.session->frames.front().x_start;
  for (;;) {
    switch (render_from_scan(input, x_first)) {
      case ScanLook::sent: return true;
      case ScanLook::never: return false;
      case ScanLook::not_final: break;
    }
    if (std::chrono::steady_clock::now() >= deadline || stopped(input)) return false;
    std::this_thread::sleep_for(input.retry);
  }
}

void roll_list_loader_thread(RollPreviewInput input) {
  if (input.store_again) {
    const bool stored = replace_file_contents(input.folder / preview_file_name, *input.store_again).ok();
    RollPreviewMessage outcome{input.folder, input.name, {}, input.store_again, stored};
    (void)input.sender.send(std::move(outcome));
    input.repaint();
    return;
  }
  if (!load_roll_list_previews(input) && !stopped(input)) send(input, RgbaImage{});
}

void take_roll_previews(RollPreviewCache& previews, std::vector<library::RollListEntry>& listed,
                        TextureRegistry& textures) {
  for (;;) {
    auto got = previews.channel.rx.try_recv();
    auto* message = std::get_if<RollPreviewMessage>(&got);
    if (message == nullptr) return;
    const auto entry = std::find_if(listed.begin(), listed.end(),
                                    [&](const library::RollListEntry& e) { return e.folder == message->folder; });
    if (entry == listed.end()) continue;
    // The loader keeps the picture it made in the roll's folder: the card's
    // size is the folder's with it.
    if (!message->image.pixels.empty() || message->stored_again == true)
      entry->size_bytes = library::dir_size_bytes(entry->folder);
    if (message->stored_again) {
      // Only the picture the write was handed is done with: one made since
      // waits for its own write.
      const auto kept = previews.by_folder.find(message->folder);
      if (*message->stored_again && kept != previews.by_folder.end() &&
          kept->second.unstored_png == message->unstored_png)
        kept->second.unstored_png.reset();
      continue;
    }
    RollPreview& preview = previews.by_folder[message->folder];
    preview.unstored_png = std::move(message->unstored_png);
    if (preview.unstored_png) preview.store_again_at = monotonic_now(previews.clock) + save_retry_interval;
    if (message->image.pixels.empty()) {
      if (preview.state != RollPreview::State::loaded) preview.state = RollPreview::State::failed;
      continue;
    }
    preview.width = message->image.width;
    preview.height = message->image.height;
    // Keyed by the folder's path, so two rolls never share a texture.
    preview.texture = textures.queue_upload("hist_thumb_" + message->folder.string(), std::move(message->image),
                                            TextureRegistry::Filter::linear);
    preview.state = RollPreview::State::loaded;
  }
}

namespace {

// A listed roll's picture that its folder refused is handed to a loader
// to be written again when its time comes, not at every frame: a folder
// that refuses writes is asked now and then.
void store_refused_previews(RollPreviewCache& previews, const std::vector<library::RollListEntry>& listed,
                            const RepaintHandle& repaint) {
  const auto now = monotonic_now(previews.clock);
  for (const library::RollListEntry& entry : listed) {
    const auto kept = previews.by_folder.find(entry.folder);
    if (kept == previews.by_folder.end() || !kept->second.unstored_png) continue;
    RollPreview& preview = kept->second;
    if (!preview.store_again_at) preview.store_again_at = now + save_retry_interval;
    if (now >= *preview.store_again_at) {
      preview.store_again_at = now + save_retry_interval;
      RollPreviewInput input{previews.channel.tx, entry.folder, entry.name, std::nullopt, repaint};
      input.store_again = preview.unstored_png;
      previews.loaders.enqueue(std::move(input));
    }
    repaint.after(std::chrono::duration_cast<std::chrono::milliseconds>(*preview.store_again_at - now));
  }
}

}  // namespace

void request_roll_previews(RollPreviewCache& previews, std::vector<library::RollListEntry>& listed,
                           const RepaintHandle& repaint) {
  for (library::RollListEntry& entry : listed) {
    if (entry.preview_requested) continue;
    const auto it = previews.by_folder.find(entry.folder);
    if (it != previews.by_folder.end() && it->second.state == RollPreview::State::loaded) continue;
    entry.preview_requested = true;
    if (skip_roll_without_picture(previews, entry)) continue;
    previews.loaders.enqueue(RollPreviewInput{previews.channel.tx, entry.folder, entry.name, entry.session, repaint});
  }
  store_refused_previews(previews, listed, repaint);
  if (!previews.loaders.top_up()) repaint.after(std::chrono::seconds(1));
}

void store_refused_previews_now(RollPreviewCache& previews) {
  for (auto& [folder, preview] : previews.by_folder)
    if (preview.unstored_png) preview.store_again_at = std::chrono::steady_clock::time_point::min();
}

bool skip_roll_without_picture(RollPreviewCache& previews, library::RollListEntry& entry) {
  if (!entry.unrecovered && !(entry.recovered && entry.recovered->strips == 0)) return false;
  previews.by_folder[entry.folder].state = RollPreview::State::failed;
  entry.preview_requested = true;
  return true;
}

void remake_roll_preview(RollPreviewCache& previews, library::RollListEntry& entry, const RepaintHandle& repaint) {
  previews.by_folder.erase(entry.folder);
  entry.preview_requested = true;
  RollPreviewInput input{previews.channel.tx, entry.folder, entry.name, entry.session, repaint};
  input.fresh = true;
  previews.loaders.enqueue(std::move(input));
}

}  // namespace ostrel::gui
