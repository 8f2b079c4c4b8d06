// The tile viewer without a window: reading tiles from a scan file written
// by our writer, the request stack, the texture cache, the histograms and
// the tile threads.
#include "gui/frame_view/tile_viewer.h"

#include "support/log_capture.h"
#include "test_roll.h"
#include "tile_arrivals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace ostrel::gui {
namespace {

using testing::UniformTile;
using testing::write_uniform_tiles;

// The directory is made first, so the scan writer can create its file there. Files are left behind
// after a run, and each test passes a name of its own so that none overwrites another's scan.
std::filesystem::path test_file(const std::string& name) {
  const auto dir = std::filesystem::path(OSTREL_TEST_OUT) / "tile_viewer";
  std::filesystem::create_directories(dir);
  return dir / (name + ".tiff");
}

// Pixels lie row by row, four bytes each. The row is widened to size_t before the multiplication,
// so the index is worked out in that type. The bytes come back as ints, so a failed comparison
// prints them as plain numbers.
std::array<int, 4> pixel(const RgbaImage& img, int x, int y) {
  const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Waits for the tile threads however long a busy machine makes them take;
// a wait for what never comes is ended by the test's time limit.
void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One tile of the scan is written and the rest are left out, so the same read is checked both on
// stored data and on tiles with none. A tile never written is not an error: it reads as an even
// grey of 24 whichever way it is converted.
TEST(TileViewer, ReadsTilesThroughTheGammaTableOrTheirHighByte) {
  // Values whose display bytes are known: 32,768 -> 186, 257 -> 21, 65,535 -> 255.
  const auto scan = write_uniform_tiles(test_file("gamma"), 1024, {UniformTile{0, 1, 1, {32768, 257, 65535}}});
  const int fd = scan.fd->get();
  struct Case {
    uint32_t column, row;
    bool gamma;
    std::array<int, 4> expected;
  };
  // The gamma values fit an exponent of 1/2.2: (32768 / 65535)^(1/2.2) * 255 is 186.1, and 257
  // gives 20.5, rounded to 21. Without gamma the high byte is taken: 32768 >> 8 is 128 and 257 >>
  // 8 is 1. Alpha is 255 throughout.
  const Case cases[] = {
      {1, 1, true, {186, 21, 255, 255}},
      {1, 1, false, {128, 1, 255, 255}},
      {0, 0, true, {24, 24, 24, 255}},  // never written
      {0, 1, false, {24, 24, 24, 255}},
  };
  for (const Case& c : cases) {
    auto img = read_scan_tile(fd, *scan.layout, 0, c.column, c.row, c.gamma);
    ASSERT_TRUE(img.ok()) << img.error().message;
    ASSERT_EQ(img.value().width, 512);
    ASSERT_EQ(img.value().height, 512);
    // The first pixel, the end of the first row, one inside and the very last, so a tile filled
    // only in part is noticed.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{511, 0}, std::pair{200, 300}, std::pair{511, 511}}) {
      EXPECT_EQ(pixel(img.value(), x, y), c.expected) << c.column << "," << c.row << " gamma " << c.gamma;
    }
  }
}

// A tile that starts inside the file but runs past its end still reads successfully. The missing
// part is 0, not the grey 24 of a tile never written, so the two cases can be told apart.
TEST(TileViewer, ATileCutShortReadsBlackWhereDataIsMissing) {
  const auto path = test_file("short");
  const auto scan = write_uniform_tiles(path, 512, {UniformTile{0, 0, 0, {40000, 40000, 40000}}});
  // The tile's place comes from the layout in memory, which cutting the file does not change. The
  // open descriptor refers to the same file, so the read below meets the shorter length.
  const uint64_t offset = scan.layout->tile_offset(0, 0, 0);
  // Half the tile's bytes stay: its first 256 rows.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(offset + pipeline::TILE_BYTES / 2)), 0);
  auto img = read_scan_tile(scan.fd->get(), *scan.layout, 0, 0, 0, false);
  ASSERT_TRUE(img.ok()) << img.error().message;
  // Row 255 is the last one whose bytes remain, and 40000 >> 8 is 156. Row 256, checked next, is
  // the first without data.
  EXPECT_EQ(pixel(img.value(), 511, 255), (std::array<int, 4>{156, 156, 156, 255}));
  EXPECT_EQ(pixel(img.value(), 0, 256), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(img.value(), 511, 511), (std::array<int, 4>{0, 0, 0, 255}));
}

// Here the tile's start itself is out of range, and the read must fail with a message rather than
// return black as a cut tile does.
TEST(TileViewer, ATileOutsideTheFileIsAnErrorNotARead) {
  const auto scan = write_uniform_tiles(test_file("outside"), 512, {UniformTile{0, 0, 0, {1, 2, 3}}});
  const uint64_t file_bytes = std::filesystem::file_size(scan.path);
  struct Case {
    const char* what;
    uint64_t offset;
  };
  // The first offset is the first byte that does not exist. The second, 2^62, is still positive as
  // a signed 64-bit offset, so a check for negative values would not catch it. The third lies in
  // the file but ahead of the tile data.
  for (const Case& c : {Case{"past the end", file_bytes}, Case{"far past the end", uint64_t{1} << 62},
                        Case{"inside the header", 16}}) {
    // The index entry is overwritten in memory only. The file on disk stays as written, and one
    // slot serves all three cases in turn.
    scan.layout->slot(0, 2, 0)->offset.store(c.offset);
    auto img = read_scan_tile(scan.fd->get(), *scan.layout, 0, 2, 0, true);
    ASSERT_FALSE(img.ok()) << c.what;
    EXPECT_NE(img.error().message.find("outside the scan file's data"), std::string::npos) << img.error().message;
  }
  EXPECT_FALSE(read_scan_tile(scan.fd->get(), *scan.layout, 14, 0, 0, true).ok()) << "a level beyond the last";
  EXPECT_FALSE(read_scan_tile(scan.fd->get(), *scan.layout, 0, 0, 5, true).ok()) << "a row beyond the index";
}

// A key is pending from its request until it is taken. Asking for a pending key changes nothing,
// not even its place: the second request for a leaves it at the bottom, so the order out is c, b,
// a and not c, a, b.
TEST(TileViewer, RequestsAreAStackWithEachKeyOnce) {
  TileQueue q;
  const TileKey a{0, 1, 0}, b{0, 2, 0}, c{1, 0, 0};
  request_tile_load(q, a);
  request_tile_load(q, b);
  request_tile_load(q, a);  // pending: not queued again
  request_tile_load(q, c);
  EXPECT_EQ(q.requests.size(), 3u);
  EXPECT_EQ(next_tile_request(q), c) << "the newest request first";
  request_tile_load(q, c);  // taken already: queued again
  EXPECT_EQ(next_tile_request(q), c);
  EXPECT_EQ(next_tile_request(q), b);
  EXPECT_EQ(next_tile_request(q), a);
  // Taking a key must also remove it from pending, or that tile could never be asked for again.
  EXPECT_TRUE(q.pending.empty());
  q.shutdown = true;
  request_tile_load(q, a);
  EXPECT_EQ(next_tile_request(q), std::nullopt) << "a shut queue hands out nothing";
}

// The expected rows fit the middle eighty percent of a height of 512 halved once per level, start
// rounded down and end rounded up. Level 0 runs from 51.2 to 460.8, giving 51 to 461; level 3 has
// 64 rows, from 6.4 to 57.6, giving 6 to 58. The end is exclusive, and the smallest levels still
// keep one row.
TEST(TileViewer, HistogramRowsAndMapping) {
  struct Rows {
    uint64_t level;
    uint32_t first, end;
  };
  for (const Rows& r : {Rows{0, 51, 461}, Rows{3, 6, 58}, Rows{8, 0, 2}, Rows{9, 0, 1}, Rows{13, 0, 1}}) {
    EXPECT_EQ(histogram_rows(r.level), (std::pair{r.first, r.end})) << "level " << r.level;
  }
  const auto identity = histogram_mapping(false);
  const auto linear = histogram_mapping(true);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(identity[v], v);
  EXPECT_EQ(linear[0], 0);
  EXPECT_EQ(linear[255], 255);
  // This undoes the display gamma: (186 / 255)^2.2 * 255 is about 127.4.
  EXPECT_EQ(linear[186], 127) << "display 186 is about half of full scale";
  // The order of the bins must hold, but neighbours may share one: the 187 values from 0 to 186
  // land on only 128 bins.
  for (int v = 1; v < 256; ++v) EXPECT_LE(linear[v - 1], linear[v]);

  // A tile whose rows 0..50 are white and the rest mid grey: level 0 counts
  // only the grey rows 51..460, 410 rows of 512 pixels.
  RgbaImage img{512, 512, std::vector<uint8_t>(512u * 512u * 4u, 128)};
  std::fill(img.pixels.begin(), img.pixels.begin() + 51 * 512 * 4, 255);
  const TileHistogram h = tile_histogram(img, 0, identity);
  for (int c = 0; c < 3; ++c) {
    // The grey rows 461 to 511 are in the tile as well, so an end too far down raises this count,
    // while a start too far up shows as white in bin 255.
    EXPECT_EQ(h[c][128], 410u * 512u);
    EXPECT_EQ(h[c][255], 0u);
  }
  const TileHistogram top = tile_histogram(img, 9, identity);
  EXPECT_EQ(top[0][255], 512u) << "level 9 counts row 0 only";
}

// The images are a single pixel, yet each put without a size is charged as a full RGBA tile. That
// is why 256 of them fill the budget exactly and the next one must push a texture out.
TEST(TileViewer, TheCacheDropsTheLeastRecentlyUsedTexture) {
  auto textures = TextureRegistry::create();
  TileTextureCache cache;
  ASSERT_EQ(cache.byte_budget(), 256u * rgba_tile_bytes) << "256 RGBA tiles of 1 MiB";
  auto key = [](uint32_t i) { return TileKey{0, i, 0}; };
  for (uint32_t i = 0; i < 256; ++i) {
    cache.put(key(i), textures->queue_upload(tile_texture_name(key(i)), RgbaImage{1, 1, {0, 0, 0, 255}}));
  }
  ASSERT_NE(cache.find(key(0)), nullptr);  // tile 0 used again: tile 1 is now the oldest
  cache.put(key(256), textures->queue_upload(tile_texture_name(key(256)), RgbaImage{1, 1, {0, 0, 0, 255}}));
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_TRUE(cache.contains(key(0)));
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_TRUE(cache.contains(key(2)));
  EXPECT_EQ(textures->size(), 256u) << "the evicted texture is released";
  EXPECT_FALSE(textures->info("0/1/0").has_value());

  // The same key again replaces the texture and releases the older one.
  TextureHandle old = *cache.find(key(2));
  // Both textures go by the same name, so the lookup by name below must find the new one, two
  // pixels wide, while the older handle has no live texture behind it.
  cache.put(key(2), textures->queue_upload("0/2/0", RgbaImage{2, 2, std::vector<uint8_t>(16, 255)}));
  textures->apply_pending(false);
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_FALSE(textures->gl_name(old).has_value() && *textures->gl_name(old) != 0);
  EXPECT_EQ(textures->info("0/2/0")->width, 2);
}

// The test stands in for the tile threads by sending into the viewer's channel itself. The viewer
// is not made by create_tile_viewer, so nothing else sends and the counts are exact.
TEST(TileViewer, ThePumpTakesEveryFinishedTile) {
  auto textures = TextureRegistry::create();
  TileViewer viewer;
  auto [tx, rx] = chan::unbounded<DecodedTile>();
  viewer.tiles = std::move(rx);
  RgbaImage grey{512, 512, std::vector<uint8_t>(512u * 512u * 4u, 200)};
  tx.send(DecodedTile{TileKey{3, 0, 0}, grey});
  tx.send(DecodedTile{TileKey{2, 1, 0}, grey});
  tx.send(DecodedTile{TileKey{3, 0, 0}, grey});  // read twice: the second replaces the first
  // The count is of tiles received, not of textures kept: the repeated key counts here but leaves
  // one cache entry and one histogram.
  EXPECT_EQ(pump_tile_textures(viewer, *textures), 3u);
  EXPECT_EQ(pump_tile_textures(viewer, *textures), 0u) << "the pump does not wait";
  EXPECT_EQ(viewer.texture_cache.size(), 2u);
  EXPECT_EQ(textures->size(), 2u);
  ASSERT_TRUE(textures->info("3/0/0"));
  EXPECT_EQ(textures->info("3/0/0")->width, 512);
  EXPECT_TRUE(viewer.histograms_changed);
  EXPECT_EQ(viewer.tile_histograms.size(), 2u);
  const TileHistogram roll = roll_histogram_of(viewer.tile_histograms);
  // Adding level 2 as well would bring in its rows 12 to 115, 104 more, and counting the repeated
  // tile twice would double the 52.
  EXPECT_EQ(roll[1][200], 52u * 512u) << "only the largest level present counts: rows 6..57 of level 3";
  EXPECT_EQ(roll_histogram_of({})[0][0], 0u);
}

// The whole path with real threads: a request goes into the queue, a thread reads the tile and
// sends it, and the pump on this side uploads it. One tile is made to fail, to show that it
// neither stops the others nor fills the log.
TEST(TileViewer, TileThreadsServeRequestsAndEndWithTheViewer) {
  ostrel::testing::LogCapture log;
  const auto scan = write_uniform_tiles(test_file("threads"), 1024,
                                        {UniformTile{0, 0, 0, {65535, 0, 0}}, UniformTile{0, 0, 1, {0, 65535, 0}}});
  scan.layout->slot(0, 1, 0)->offset.store(uint64_t{1} << 40);  // a damaged index entry
  auto state = std::make_shared<RepaintState>();
  auto textures = TextureRegistry::create();
  auto made = create_tile_viewer(
      TileViewerInputs{scan, std::make_shared<std::atomic<uint32_t>>(512), false, std::nullopt, RepaintHandle(state)});
  ASSERT_TRUE(made.ok()) << made.error().message;
  std::unique_ptr<TileViewer> viewer = std::move(made).value();
  EXPECT_TRUE(viewer->fit_pending);
  // Held weakly on purpose: a shared pointer here would keep the queue alive, and the wait at the
  // end could never finish.
  const std::weak_ptr<TileQueue> queue = viewer->queue;

  const TileKey bad{0, 1, 0};
  request_tile_load(*viewer->queue, bad);
  // The first failure must be over before the tile is asked for again. While the key is still
  // pending, the second request would be dropped and no second failure would occur.
  wait_until([&] { return !log.matching("[viewer] tile error: ").empty(); });
  request_tile_load(*viewer->queue, bad);  // asked again by the next frame
  request_tile_load(*viewer->queue, TileKey{0, 0, 0});
  request_tile_load(*viewer->queue, TileKey{0, 0, 1});
  wait_until([&] {
    pump_tile_textures(*viewer, *textures);
    return viewer->texture_cache.size() >= 2;
  });
  // Exactly two: the failed tile must not reach the cache.
  EXPECT_EQ(viewer->texture_cache.size(), 2u);
  EXPECT_GE(state->requests(), 2u) << "each finished tile asks for a repaint";
  EXPECT_EQ(textures->size(), 2u);
  // The tile in row 1 is full green, so channel 1 has all its counted pixels in bin 255, which is
  // 65535 >> 8.
  EXPECT_EQ(viewer->tile_histograms.at(TileKey{0, 0, 1})[1][255], 410u * 512u);
  // A second log line that should not come cannot be waited for, so the repeated failure gets a
  // short time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.matching("[viewer] tile error: ").size(), 1u) << "a tile that keeps failing is logged once";
  EXPECT_EQ(log.lines().front().level, log::Level::warn);

  viewer.reset();
  wait_until([&] { return queue.expired(); });  // the four tile threads ended
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

TEST(TileViewer, LinearTilesKeepEveryBitOfTheirSamples) {
  const testing::Rgb16 odd{0x1234, 0x00ff, 0xff01};  // low bytes that the high byte alone loses
  const auto scan = write_uniform_tiles(test_file("sixteen"), 1024, {UniformTile{0, 1, 1, odd}});
  const int fd = scan.fd->get();
  struct Case {
    uint32_t column, row;
    std::array<uint16_t, 3> expected;
  };
  // The grey of a tile never written is 6168, or 0x1818, whose high byte is the 24 that the 8-bit
  // read gives.
  for (const Case& c : {Case{1, 1, {0x1234, 0x00ff, 0xff01}}, Case{0, 0, {6168, 6168, 6168}}}) {
    auto tile = read_scan_tile16(fd, *scan.layout, 0, c.column, c.row);
    ASSERT_TRUE(tile.ok()) << tile.error().message;
    ASSERT_EQ(tile.value().width, 512);
    ASSERT_EQ(tile.value().height, 512);
    ASSERT_EQ(tile.value().samples.size(), pipeline::TILE_SAMPLES);
    // Indices count pixels, three samples each; 300 * 512 + 200 is the pixel at x 200, y 300.
    for (size_t i : {size_t{0}, size_t{511}, size_t{300 * 512 + 200}, size_t{512 * 512 - 1}}) {
      const uint16_t* p = &tile.value().samples[3 * i];
      EXPECT_EQ((std::array<uint16_t, 3>{p[0], p[1], p[2]}), c.expected) << c.column << "," << c.row << " pixel " << i;
    }
    // The 8-bit form of the same tile is its high byte (a tile never
    // written the same grey).
    const RgbaImage bytes = read_scan_tile(fd, *scan.layout, 0, c.column, c.row, false).value();
    EXPECT_EQ(pixel(bytes, 7, 9), (std::array<int, 4>{c.expected[0] >> 8, c.expected[1] >> 8, c.expected[2] >> 8, 255}));
  }
  EXPECT_FALSE(read_scan_tile16(fd, *scan.layout, 14, 0, 0).ok()) << "a level beyond the last";
  EXPECT_FALSE(read_scan_tile16(fd, *scan.layout, 0, 0, 5).ok()) << "a row beyond the index";
  // Done last, since it spoils the index entry for any later read of that tile.
  scan.layout->slot(0, 1, 0)->offset.store(uint64_t{1} << 62);
  EXPECT_FALSE(read_scan_tile16(fd, *scan.layout, 0, 1, 0).ok()) << "an offset outside the file";
}

TEST(TileViewer, ASixteenBitTileCountsAsItsHighBytes) {
  // Every sample value a channel can hold, spread over the rows, and the
  // tile's 8-bit form made of the high bytes.
  Rgb16Image samples{512, 512, std::vector<uint16_t>(pipeline::TILE_SAMPLES)};
  RgbaImage bytes{512, 512, std::vector<uint8_t>(512u * 512u * 4u, 255)};
  for (size_t i = 0; i < 512u * 512u; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      // 7919 is odd, so any 65,536 pixels in a row give each channel every value once, and the
      // rows counted at level 0 hold more than three such runs. The shift by channel makes the
      // three differ, so swapped channels would show.
      const auto v = static_cast<uint16_t>((i * 7919 + c * 20011) % 65536);
      samples.samples[3 * i + c] = v;
      bytes.pixels[4 * i + c] = static_cast<uint8_t>(v >> 8);
    }
  }
  for (uint64_t level : {0u, 3u, 9u}) {
    // The 16-bit form takes no mapping, so it is compared with the 8-bit one under the identity.
    EXPECT_EQ(tile_histogram(samples, level), tile_histogram(bytes, level, histogram_mapping(false)))
        << "level " << level;
  }
}

TEST(TileViewer, ASixteenBitTileCostsTwiceItsRgbaFormInTheCache) {
  auto textures = TextureRegistry::create();
  const size_t wide = 2 * rgba_tile_bytes;
  TileTextureCache cache;
  auto key = [](uint32_t i) { return TileKey{0, i, 0}; };
  auto put = [&](uint32_t i, size_t bytes) {
    cache.put(key(i), textures->queue_upload(tile_texture_name(key(i)), Rgb16Image{1, 1, {0, 0, 0}}), bytes);
  };
  for (uint32_t i = 0; i < 128; ++i) put(i, wide);
  EXPECT_EQ(cache.size(), 128u) << "the budget of 256 RGBA tiles holds 128 of 16 bits";
  EXPECT_EQ(cache.bytes(), cache.byte_budget());
  // In MiB, 256 were used. Dropping one wide tile leaves 254, and the new tile makes 255.
  put(128, rgba_tile_bytes);  // one RGBA tile: the oldest 16-bit one goes
  EXPECT_FALSE(cache.contains(key(0)));
  EXPECT_EQ(cache.bytes(), 127 * wide + rgba_tile_bytes);
  // 255 + 2 would exceed 256, so key 1 goes: 253 + 2 is 255 again.
  put(129, wide);  // 1 MiB free is not enough: the next oldest goes too
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_TRUE(cache.contains(key(2)));
  EXPECT_EQ(cache.size(), 128u);
  EXPECT_EQ(cache.bytes(), 127 * wide + rgba_tile_bytes);
  // Key 2 was charged 2 MiB and now costs 1, so the total falls from 255 to 254 and nothing is
  // evicted.
  put(2, rgba_tile_bytes);  // the same key again: its older cost is returned
  EXPECT_EQ(cache.bytes(), 126 * wide + 2 * rgba_tile_bytes);
  EXPECT_EQ(textures->size(), cache.size()) << "every evicted texture is released";

  // The pump charges what it uploads.
  TileViewer viewer;
  // This viewer shares the registry with the cache above. Its two tiles use the names of keys 0
  // and 1, which that cache has already dropped, so the lookups below find the viewer's own
  // textures.
  auto [tx, rx] = chan::unbounded<DecodedTile>();
  viewer.tiles = std::move(rx);
  tx.send(DecodedTile{TileKey{0, 0, 0}, Rgb16Image{512, 512, std::vector<uint16_t>(pipeline::TILE_SAMPLES, 40000)}});
  tx.send(DecodedTile{TileKey{0, 1, 0}, RgbaImage{512, 512, std::vector<uint8_t>(512u * 512u * 4u, 200)}});
  EXPECT_EQ(pump_tile_textures(viewer, *textures), 2u);
  EXPECT_EQ(viewer.texture_cache.bytes(), 3 * rgba_tile_bytes);
  EXPECT_TRUE(textures->info("0/0/0")->sixteen_bit);
  EXPECT_FALSE(textures->info("0/1/0")->sixteen_bit);
  EXPECT_EQ(viewer.tile_histograms.at(TileKey{0, 0, 0})[2][40000 >> 8], 410u * 512u);
}

// The viewer's gamma flag picks the form its threads send: without it 16-bit samples at 2 MiB in
// the cache, with it 8-bit display bytes at 1 MiB. Each case has its own viewer and registry, so
// no texture carries over from the case before.
TEST(TileViewer, TileThreadsSendNegativesAsSamplesAndSlidesAsDisplayBytes) {
  const auto scan = write_uniform_tiles(test_file("formats"), 512, {UniformTile{0, 0, 0, {0x1234, 0x00ff, 0xff01}}});
  struct Case {
    bool gamma_encoded;
    bool sixteen_bit;
    size_t bytes;
  };
  for (const Case& c : {Case{false, true, 2 * rgba_tile_bytes}, Case{true, false, rgba_tile_bytes}}) {
    testing::TileArrivals arrivals;
    auto textures = TextureRegistry::create();
    auto made = create_tile_viewer(TileViewerInputs{scan, std::make_shared<std::atomic<uint32_t>>(512),
                                                    c.gamma_encoded, std::nullopt, arrivals.repaint()});
    ASSERT_TRUE(made.ok()) << made.error().message;
    TileViewer& viewer = *made.value();
    request_tile_load(*viewer.queue, TileKey{0, 0, 0});
    ASSERT_TRUE(arrivals.pump_until_cached(viewer, *textures, TileKey{0, 0, 0}));
    ASSERT_TRUE(textures->info("0/0/0"));
    EXPECT_EQ(textures->info("0/0/0")->sixteen_bit, c.sixteen_bit) << "gamma " << c.gamma_encoded;
    EXPECT_EQ(viewer.texture_cache.bytes(), c.bytes) << "gamma " << c.gamma_encoded;
  }
}

}  // namespace
}  // namespace ostrel::gui
