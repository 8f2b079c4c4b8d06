// The library list's roll previews: the level a strip is read from, when
// the cached "preview.png" is used, and a loader waiting for a scan whose
// first tiles come late.
#include "gui/previews/roll_previews.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "gui/platform/textures.h"
#include "gui/previews/listed_rolls.h"
#include "gui/previews/roll_preview_cache.h"
#include "gui/roll/roll_record.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "support/file_size_limit.h"
#include "support/hang_guard.h"
#include "support/sparse_scan_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A finished scan file of `strips` strips of 512 columns, `height` rows, in
// one grey.
void write_scan(const fs::path& path, uint32_t height, uint32_t strips) {
  auto layout = pipeline::create_scan_file(path, height);
  ASSERT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
  ASSERT_TRUE(state.ok());
  const cv::Mat strip(static_cast<int>(height), 512, CV_32FC3, cv::Scalar(0.25f, 0.5f, 0.75f));
  for (uint32_t i = 0; i < strips; ++i) ASSERT_TRUE(pipeline::write_strip_tiles(state.value(), strip).ok());
  ASSERT_TRUE(pipeline::finish_scan_file(state.value()).ok());
}

void write_png(const fs::path& path, int rows, int cols) {
  const cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<uchar> png;
  ASSERT_TRUE(cv::imencode(".png", image, png));
  ASSERT_TRUE(
      replace_file_contents(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())).ok());
}

void set_age(const fs::path& path, std::chrono::seconds ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - ago);
}

std::optional<RollPreviewMessage> load(const fs::path& folder, std::chrono::milliseconds deadline = 30'000ms) {
  RollPreviewChannel channel;
  load_roll_list_previews({channel.tx, folder, folder.filename().string(), std::nullopt, {}, deadline, 200ms});
  auto got = channel.rx.try_recv();
  if (auto* m = std::get_if<RollPreviewMessage>(&got)) return std::move(*m);
  return std::nullopt;
}

class RollPreviewsTest : public ::testing::Test {
 protected:
  RollPreviewsTest() : home_("roll_previews_" + ostrel::testing::current_test_name()), folder_(home_.path() / "roll") {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ostrel::testing::TempHome home_;
  fs::path folder_;
};

// The window's intake of the loaders' pictures, on the cache alone: a
// picture is installed under its folder while the folder is listed, an
// empty one marks a card's preview failed, and a failure that comes after
// a picture does not take the picture away.
TEST(RollPreviewIntake, InstallsByListedFolderAndKeepsALoadedPicture) {
  RollPreviewCache previews;
  const auto textures = TextureRegistry::create();
  std::vector<library::RollListEntry> listed(2);
  listed[0].folder = "/library/scans/a";
  listed[1].folder = "/library/scans/b";
  const RgbaImage picture{4, 2, std::vector<uint8_t>(4 * 2 * 4, 200)};
  const auto send = [&](const fs::path& folder, RgbaImage image) {
    ASSERT_TRUE(previews.channel.tx.send({folder, folder.filename().string(), std::move(image)}));
  };
  send("/library/scans/gone", picture);
  send(listed[0].folder, picture);
  send(listed[1].folder, RgbaImage{});
  take_roll_previews(previews, listed, *textures);
  EXPECT_FALSE(previews.by_folder.contains("/library/scans/gone")) << "a roll no longer listed has no preview";
  EXPECT_FALSE(textures->info("hist_thumb_/library/scans/gone"));
  ASSERT_TRUE(previews.by_folder.contains(listed[0].folder));
  const RollPreview& a = previews.by_folder.at(listed[0].folder);
  EXPECT_EQ(a.state, RollPreview::State::loaded);
  EXPECT_EQ(a.width, 4);
  EXPECT_EQ(a.height, 2);
  ASSERT_TRUE(textures->info("hist_thumb_/library/scans/a"));
  EXPECT_EQ(textures->info("hist_thumb_/library/scans/a")->width, 4);
  ASSERT_TRUE(previews.by_folder.contains(listed[1].folder));
  EXPECT_EQ(previews.by_folder.at(listed[1].folder).state, RollPreview::State::failed);

  send(listed[0].folder, RgbaImage{});
  take_roll_previews(previews, listed, *textures);
  EXPECT_EQ(previews.by_folder.at(listed[0].folder).state, RollPreview::State::loaded)
      << "a late failure hid the picture";
  EXPECT_TRUE(previews.by_folder.at(listed[0].folder).texture);
}

// A roll's picture reaches to the end of its last frame: six frames of
// 1,500 columns are more than four times the strip's height.
TEST(RollPreviewLevel, TheStripReachesTheLastFrame) {
  const auto record = [](std::vector<std::pair<uint32_t, uint32_t>> spans) {
    SessionJson r;
    for (const auto& [a, b] : spans) {
      FrameSnap f;
      f.x_start = a;
      f.x_end = b;
      r.frames.push_back(f);
    }
    return std::optional<SessionJson>(r);
  };
  struct Case {
    const char* what;
    uint32_t height, level;
    uint64_t x_first;
    std::optional<SessionJson> session;
    uint64_t columns;
  };
  const std::vector<Case> cases = {
      {"no record", 256, 2, 0, std::nullopt, 1024},
      {"frames within four heights", 256, 2, 100, record({{100, 2000}}), 1024},
      {"six frames at level 2", 256, 2, 400, record({{400, 1900}, {9400, 10'900}}), 2625},
      {"a column past a whole step", 300, 0, 0, record({{0, 1500}, {1500, 3001}}), 3001},
      {"a roll wider than any texture", 240, 0, 0, record({{0, 1500}, {90'000, 91'500}}), 8192},
  };
  for (const Case& c : cases)
    EXPECT_EQ(preview_strip_columns(c.height, c.level, c.x_first, c.session), c.columns) << c.what;
}

TEST(RollPreviewLevel, KeepsThePictureBetween240And479Rows) {
  struct Case {
    uint32_t height;
    uint32_t last;
    uint32_t level;
  };
  const std::vector<Case> cases = {{400, 13, 0},  {479, 13, 0},        {480, 13, 1},        {959, 13, 1}, {960, 13, 2},
                                   {3840, 13, 4}, {1'966'079, 13, 12}, {1'966'080, 13, 13}, {3840, 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(preview_level(c.height, c.last), c.level) << c.height;
    if (c.level < c.last && c.height >= 480) {
      EXPECT_GE(c.height >> c.level, 240u) << c.height;
      EXPECT_LT(c.height >> c.level, 480u) << c.height;
    }
  }
}

TEST_F(RollPreviewsTest, RendersFromTheScanAndReusesTheStoredPicture) {
  write_scan(folder_ / "image.tiff", 1024, 9);
  ASSERT_TRUE(replace_file_contents(folder_ / "session.json", "{}").ok());
  set_age(folder_ / "session.json", 60s);
  const auto first = load(folder_);
  ASSERT_TRUE(first);
  // Level 2 of 1,024 rows: 256 rows, four times as wide.
  EXPECT_EQ(first->image.height, 256);
  EXPECT_EQ(first->image.width, 1024);
  EXPECT_EQ(first->folder, folder_);
  EXPECT_EQ(first->image.pixels[3], 255);
  const cv::Mat stored = cv::imread((folder_ / preview_file_name).string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.rows, 256);
  EXPECT_EQ(stored.channels(), 3);
  const auto written_at = fs::last_write_time(folder_ / preview_file_name);

  const auto second = load(folder_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->image.pixels, first->image.pixels);
  EXPECT_EQ(fs::last_write_time(folder_ / preview_file_name), written_at) << "the stored picture was reused";
}

// A picture whose "preview.png" its folder refused (a full disk) is still
// shown, and is kept to be written again as a refused record is: on the
// cache's clock, not at every frame and not before its time, or at once
// when the library comes back. Once the folder takes it the file holds the
// picture shown, and it is not written again.
TEST_F(RollPreviewsTest, ARefusedPictureIsWrittenAgainOnceTheFolderTakesIt) {
  for (const bool library_back : {false, true}) {
    SCOPED_TRACE(library_back ? "the library came back" : "on its schedule");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    write_scan(folder_ / "image.tiff", 1024, 9);
    ASSERT_TRUE(replace_file_contents(folder_ / "session.json", "{}").ok());
    set_age(folder_ / "session.json", 60s);
    RollPreviewCache previews;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    previews.clock.monotonic = [now] { return *now; };
    const auto textures = TextureRegistry::create();
    std::vector<library::RollListEntry> listed(1);
    listed[0].folder = folder_;
    listed[0].name = folder_.filename().string();
    const auto frame = [&] {
      take_roll_previews(previews, listed, *textures);
      request_roll_previews(previews, listed, RepaintHandle{});
    };
    const auto idle = [&] { return previews.loaders.running() == 0 && previews.loaders.queued() == 0; };
    // Every write handed to the loaders has ended and its outcome is taken.
    const auto settle = [&] {
      frame();
      EXPECT_TRUE(ostrel::testing::holds_within(idle));
      take_roll_previews(previews, listed, *textures);
    };
    const fs::path file = folder_ / preview_file_name;

    std::optional<ostrel::testing::FileSizeLimit> full(std::in_place, 1);
    frame();
    ASSERT_TRUE(ostrel::testing::holds_within([&] {
      frame();
      const auto shown = previews.by_folder.find(folder_);
      return shown != previews.by_folder.end() && shown->second.state == RollPreview::State::loaded;
    }));
    settle();
    const RollPreview& shown = previews.by_folder.at(folder_);
    EXPECT_EQ(shown.height, 256) << "the picture is shown";
    EXPECT_FALSE(fs::exists(file)) << "the full disk took the picture";
    ASSERT_TRUE(shown.unstored_png) << "the refused picture is forgotten";
    const std::string picture = *shown.unstored_png;

    if (library_back) {
      full.reset();
      store_refused_previews_now(previews);
    } else {
      *now += save_retry_interval;
      settle();
      EXPECT_FALSE(fs::exists(file));
      // The folder takes writes again: the picture waits for its next try,
      // counted from the one the full disk refused.
      full.reset();
      *now += save_retry_interval - 1ms;
      settle();
      EXPECT_FALSE(fs::exists(file)) << "written again before its time";
      *now += 1ms;
    }
    settle();
    ASSERT_TRUE(fs::exists(file)) << "the picture is not written once the folder takes it";
    auto written = read_regular_file(file, 64 << 20);
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(*written == picture) << "the file holds another picture than the one shown";
    EXPECT_FALSE(previews.by_folder.at(folder_).unstored_png);
    const auto written_at = fs::last_write_time(file);
    *now += 10 * save_retry_interval;
    settle();
    EXPECT_EQ(fs::last_write_time(file), written_at) << "a stored picture is written again";
    const std::optional<RgbaImage> cached = cached_roll_preview(folder_);
    ASSERT_TRUE(cached) << "the next start does not use the stored picture";
    EXPECT_EQ(cached->height, shown.height);
    EXPECT_EQ(cached->width, shown.width);
  }
}

// A record whose write failed (a flush the drive refused) stays in the
// window, and the card shows it while the program runs; the disk keeps the
// record from before. After "Quit anyway" the next start's card shows the
// record on the disk, not a picture of the lost one that "preview.png",
// written after the record's failed write, still holds.
TEST_F(RollPreviewsTest, TheNextStartsCardShowsTheRecordOnDiskNotALostEdit) {
  write_scan(folder_ / "image.tiff", 300, 6);
  SessionJson on_disk;
  for (uint32_t i = 0; i < 3; ++i) {
    FrameSnap f;
    f.x_start = 100 + i * 1000;
    f.x_end = f.x_start + 900;
    on_disk.frames.push_back(f);
  }
  ASSERT_TRUE(write_session_json(folder_, on_disk).ok());
  set_age(folder_ / "session.json", 60s);

  // Frame 1 turned in the window; its save failed, and the roll is marked
  // saved as every save leaves it, so its card takes the record in memory.
  std::vector<RollSession> rolls(1);
  rolls[0].folder = folder_;
  rolls[0].session = on_disk;
  rolls[0].session.frames[0].rotation = 1;
  rolls[0].saved = true;
  rolls[0].save_failure = "could not write the record: Input/output error";
  RollPreviewCache previews;
  const auto textures = TextureRegistry::create();
  std::vector<library::RollListEntry> listed(1);
  listed[0].folder = folder_;
  listed[0].name = folder_.filename().string();
  listed[0].session = on_disk;
  listed[0].preview_requested = true;
  share_saved_records(rolls, listed, previews, RepaintHandle{});
  ASSERT_TRUE(previews.loaders.top_up());
  ASSERT_TRUE(
      ostrel::testing::holds_within([&] { return previews.loaders.running() == 0 && previews.loaders.queued() == 0; }));
  RollPreviewMessage shown;
  {
    auto got = previews.channel.rx.try_recv();
    auto* m = std::get_if<RollPreviewMessage>(&got);
    ASSERT_NE(m, nullptr) << "the card's picture was not made again";
    shown = std::move(*m);
  }
  ASSERT_TRUE(fs::exists(folder_ / preview_file_name)) << "the picture of the window's record is kept";
  ASSERT_EQ(load_session_json(folder_)->frames.at(0).rotation, 0) << "the disk kept the record from before";

  // The next start lists the roll with the record its disk holds.
  const std::optional<SessionJson> record = load_session_json(folder_);
  ASSERT_TRUE(record);
  const auto card = [&](bool fresh) {
    RollPreviewChannel channel;
    RollPreviewInput input{channel.tx, folder_, folder_.filename().string(), record, {}};
    input.fresh = fresh;
    EXPECT_TRUE(load_roll_list_previews(input));
    auto got = channel.rx.try_recv();
    auto* m = std::get_if<RollPreviewMessage>(&got);
    return m != nullptr ? m->image.pixels : std::vector<uint8_t>{};
  };
  const std::vector<uint8_t> next_start = card(false);
  const std::vector<uint8_t> of_record = card(true);
  ASSERT_FALSE(of_record.empty());
  ASSERT_NE(shown.image.pixels, of_record) << "the turn does not show on the card";
  EXPECT_EQ(next_start, of_record) << "the next start's card shows the turn its record does not hold";
  EXPECT_TRUE(cached_roll_preview(folder_)) << "the picture of the record on the disk is kept for the start after";
}

TEST_F(RollPreviewsTest, ALowRollUsesLevelZero) {
  write_scan(folder_ / "image.tiff", 400, 4);
  const auto got = load(folder_);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->image.height, 400);
  EXPECT_EQ(got->image.width, 1600);
}

// When a stored picture is used: by its size and its age against the record.
TEST_F(RollPreviewsTest, StoredPicturesThatAreNotUsed) {
  write_scan(folder_ / "image.tiff", 1024, 9);
  struct Case {
    const char* what;
    int rows;
    int cols;
    std::chrono::seconds picture_age;
    bool with_record;
    bool used;
  };
  const std::vector<Case> cases = {
      {"current", 300, 1200, 10s, true, true},
      {"200 rows", 200, 800, 10s, true, false},
      {"480 rows", 480, 1920, 10s, true, false},
      // A loader's strip is as wide as the roll's frames, within the
      // texture limit of every graphics card; a wider one (65,536 columns
      // pass no such limit) is made again.
      {"wider than the widest strip", 300, 8193, 10s, true, false},
      {"65,536 columns", 240, 65'536, 10s, true, false},
      {"older than the record", 300, 1200, 120s, true, false},
      {"no record", 300, 1200, 10s, false, false},
  };
  for (const Case& c : cases) {
    fs::remove(folder_ / "session.json");
    if (c.with_record) {
      ASSERT_TRUE(replace_file_contents(folder_ / "session.json", "{}").ok());
      set_age(folder_ / "session.json", 60s);
    }
    write_png(folder_ / preview_file_name, c.rows, c.cols);
    set_age(folder_ / preview_file_name, c.picture_age);
    EXPECT_EQ(cached_roll_preview(folder_).has_value(), c.used) << c.what;
    const auto got = load(folder_);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->image.height, c.used ? c.rows : 256) << c.what;
  }
}

// A header that claims more rows or columns than a preview has is refused
// before anything is decoded: the body here would not decode at all.
TEST_F(RollPreviewsTest, AnOversizedHeaderIsNeverDecoded) {
  ASSERT_TRUE(replace_file_contents(folder_ / "session.json", "{}").ok());
  set_age(folder_ / "session.json", 60s);
  const auto header = [](uint32_t w, uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
      for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
    return b + std::string(64, 'x');
  };
  for (auto [w, h] : {std::pair{1200u, 100'000u}, std::pair{70'000u, 300u}}) {
    ASSERT_TRUE(replace_file_contents(folder_ / preview_file_name, header(w, h)).ok());
    EXPECT_FALSE(cached_roll_preview(folder_)) << w << "x" << h;
  }
}

// A scan file that cannot be opened, or a finished one without the tile
// the picture starts from, ends the loader at once with the empty picture
// that marks the preview failed: waiting would hold one of the few loaders
// while other rolls' pictures queue. The loader here would otherwise look
// again only after 20 s, so one that waits is seen still running at 15 s.
TEST_F(RollPreviewsTest, AScanThatCannotGiveAPictureEndsTheLoaderAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::optional<SessionJson> session;
  };
  SessionJson far_frame;
  far_frame.frames.push_back(FrameSnap{});
  far_frame.frames.back().x_start = 1'000'000;
  far_frame.frames.back().x_end = 1'005'000;
  const std::vector<Case> cases = {
      {"no image.tiff", [](const fs::path&) {}, std::nullopt},
      {"a folder named image.tiff", [](const fs::path& f) { fs::create_directories(f / "image.tiff"); }, std::nullopt},
      {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "image.tiff").c_str(), 0600), 0); },
       std::nullopt},
      {"a bad header",
       [](const fs::path& f) { ASSERT_TRUE(replace_file_contents(f / "image.tiff", std::string(8192, 'x')).ok()); },
       std::nullopt},
      // As long as its header and index promise, but higher than any scan of
      // film: refused before an index of a gigabyte is built for it.
      {"a roll as high as the format allows",
       [](const fs::path& f) {
         ostrel::testing::write_sparse_scan_header(f / "image.tiff", pipeline::MAX_ROLL_HEIGHT);
       },
       std::nullopt},
      {"finished, its first frame past the written tiles",
       [](const fs::path& f) { write_scan(f / "image.tiff", 400, 4); }, far_frame},
  };
  for (const Case& c : cases) {
    const fs::path folder = home_.path() / "cases" / c.what;
    fs::create_directories(folder);
    c.make(folder);
    RollPreviewChannel channel;
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    std::thread loader([&] {
      roll_list_loader_thread({channel.tx, folder, "roll", c.session, {}, 20'000ms, 20'000ms});
      ended.set_value();
    });
    const bool at_once = ended_future.wait_for(15s) == std::future_status::ready;
    loader.join();
    EXPECT_TRUE(at_once) << c.what << ": the loader waited for a file that will not change";
    auto got = channel.rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<RollPreviewMessage>(got)) << c.what;
    EXPECT_TRUE(std::get<RollPreviewMessage>(got).image.pixels.empty()) << c.what << ": the failure placeholder";
    EXPECT_FALSE(fs::exists(folder / preview_file_name)) << c.what;
  }
}

// Counts the times a file is closed after being opened for reading, as
// each look of a loader at the scan file does once.
class ReadCloses {
 public:
  explicit ReadCloses(const fs::path& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE);
  }
  ~ReadCloses() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadCloses(const ReadCloses&) = delete;
  ReadCloses& operator=(const ReadCloses&) = delete;
  [[nodiscard]] bool watching() const { return fd_ >= 0 && watch_ >= 0; }

  // True once `n` closes were seen, false when `limit` passed first.
  bool wait_for(int n, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen_ < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_CLOSE_NOWRITE) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return true;
  }

 private:
  int fd_;
  int watch_ = -1;
  int seen_ = 0;
};

// A roll being scanned: its file exists, unfinished, while the loader
// starts; the loader keeps looking, and once the tiles are there the
// picture follows them.
TEST_F(RollPreviewsTest, APictureFollowsLateTiles) {
  const fs::path scan = folder_ / "image.tiff";
  ASSERT_TRUE(pipeline::create_scan_file(scan, 400).ok());
  ReadCloses looks(scan);
  ASSERT_TRUE(looks.watching());
  RollPreviewChannel channel;
  std::thread loader([&] {
    roll_list_loader_thread({channel.tx, folder_, "roll", std::nullopt, {}, 120'000ms, 200ms});
  });
  // Two looks at the unfinished file: the loader waits rather than giving up.
  const bool looked_twice = looks.wait_for(2, 60s);
  EXPECT_TRUE(looked_twice) << "the loader did not look at the scan file twice";
  EXPECT_TRUE(std::holds_alternative<chan::RecvError>(channel.rx.try_recv())) << "nothing before the tiles";
  write_scan(scan, 400, 4);
  loader.join();
  auto got = channel.rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<RollPreviewMessage>(got));
  EXPECT_EQ(std::get<RollPreviewMessage>(got).image.height, 400);

  // With no tiles at all the loader gives up at its deadline, quietly.
  const fs::path empty = home_.path() / "empty";
  fs::create_directories(empty);
  ASSERT_TRUE(pipeline::create_scan_file(empty / "image.tiff", 400).ok());
  EXPECT_FALSE(load(empty, 500ms));
  EXPECT_FALSE(fs::exists(empty / preview_file_name));
}

}  // namespace
}  // namespace ostrel::gui
