// Sizes, durations and the memory line as the screens write them.
#include "gui/widgets/format.h"
#include "legacy/analysis_anchors.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>

namespace ostrel::gui {
namespace {

TEST(Format, ByteSizesInDecimalUnits) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1 KB"},
      {1'500, "2 KB"},      // 1.5 is exact: the tie goes to the even 2
      {2'500, "2 KB"},      // and 2.5 to the even 2
      {999'499, "999 KB"},
      {999'500, "1000 KB"},  // the unit is chosen before rounding
      {999'999, "1000 KB"},
      {1'000'000, "1 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'050'000'000, "1.1 GB"},  // 1.05 is not exact in binary and lies above the half
      {std::numeric_limits<uint64_t>::max(), "18446744073.7 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

// One unit a character: "…" and "é" count one each, as on screen.
float characters(std::string_view t) {
  float n = 0;
  for (const char c : t) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1.0f : 0.0f;
  return n;
}

TEST(Format, TextsAreCutToTheirWidthBetweenCharacters) {
  struct Case {
    std::string text;
    float width;
    std::string shown;
  };
  const Case cases[] = {
      {"Harbour walk", 12, "Harbour walk"},  // fits exactly
      {"Harbour walk", 11, "Harbour wa\u2026"},
      {"Harbour walk", 1, "\u2026"},
      {"Harbour walk", 0, "\u2026"},  // nothing fits: the ellipsis alone
      {"", 0, ""},
      {"\u00e9t\u00e9 \u00e0 Nice", 5, "\u00e9t\u00e9 \u2026"},  // never inside a character
      {std::string(4096, 'W'), 100, std::string(99, 'W') + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_to_width(c.text, c.width, characters), c.shown) << c.text.substr(0, 20);

  // A long text takes a few dozen measures, not one a character.
  int measured = 0;
  (void)cut_to_width(std::string(4096, 'W'), 100, [&](std::string_view t) {
    ++measured;
    return characters(t);
  });
  EXPECT_LE(measured, 20);
}

TEST(Format, Durations) {
  const std::pair<double, const char*> cases[] = {
      {89.4, "89 s"},
      {89.5, "2 min"},  // rounds to 90 s, and minutes round up
      {-5.0, "0 s"},
      {std::nan(""), "0 s"},
      {120.0, "2 min"},
      {121.0, "3 min"},
      {3'599.0, "60 min"},
      {3'600.0, "1 h 0 min"},
      {3'659.0, "1 h 0 min"},
      {3'660.0, "1 h 1 min"},
      {1e30, "5124095576030431 h 0 min"},  // beyond 64 bits: the largest value, 18446744073709551615 s
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(format_duration_secs(secs), text) << secs;
}

MemorySample sample(uint64_t total, uint64_t available) { return MemorySample{std::nullopt, std::nullopt, {total, available, std::nullopt}}; }

TEST(Format, MemoryLine) {
  constexpr uint64_t gib = 1ull << 30, mib = 1ull << 20;
  EXPECT_EQ(memory_status_text(std::nullopt, true, 3), "Memory: not tracked on this computer");
  EXPECT_EQ(memory_status_text(sample(gib, gib - 1), false, 0), "Memory: 1023 MB free of 1.0 GB");
  EXPECT_EQ(memory_status_text(sample(16 * gib, 512 * mib + mib - 1), true, 0), "Memory: 512 MB free of 16.0 GB")
      << "no queue text for a waiting count of 0";

  MemorySample full = sample(16 * gib, 3 * gib + 200 * mib);
  full.host.pressure = MemoryPressure::warn;
  full.own = 812 * mib;
  full.workers = gib + gib / 10;
  EXPECT_EQ(memory_status_text(full, true, 4),
            "Memory: 3.2 GB free of 16.0 GB · pressure warn · Ostrel 812 MB · dust detection 1.1 GB · 4 frame(s) "
            "waiting");
  EXPECT_EQ(memory_status_text(full, false, 4),
            "Memory: 3.2 GB free of 16.0 GB · pressure warn · Ostrel 812 MB · dust detection 1.1 GB");
}

TEST(Format, FilmBaseWidenedThroughItsDecimalText) {
  const auto v = legacy::roll_base_to_16bit(0.1f, 255.0f, 200.5f);
  EXPECT_EQ(v[0], 0.1 * 65535.0 / 255.0);  // not the float's binary expansion
  EXPECT_NE(v[0], static_cast<double>(0.1f) * 65535.0 / 255.0);
  EXPECT_EQ(v[1], 65535.0);
  EXPECT_EQ(v[2], 200.5 * 65535.0 / 255.0);
}

TEST(Format, NearestSpan) {
  const ViewSpan a{100, 200, SpanLook::plain}, b{150, 300, SpanLook::legacy}, c{400, 500, SpanLook::legacy};
  struct Case {
    std::vector<ViewSpan> spans;
    uint32_t column;
    bool plain;
  };
  const Case cases[] = {
      {{}, 7, true},
      {{a, b}, 170, true},    // inside both: the earlier wins
      {{b, a}, 170, false},
      {{a, c}, 300, true},    // exactly between 200 and 400: the earlier wins
      {{a, c}, 301, false},
      {{c, a}, 50, true},     // before every span: the nearest
      {{a}, 0, true},
  };
  for (const Case& k : cases) EXPECT_EQ(nearest_span(k.spans, k.column), k.plain) << k.column;
}

TEST(Format, TransferSelectionLabel) {
  EXPECT_EQ(transfer_selection_label(std::nullopt), "Nothing chosen");
  EXPECT_EQ(transfer_selection_label(2'500'000), "2 MB chosen");
}

TEST(Format, LibraryEntriesMoveAndFailuresAreSkipped) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(OSTREL_TEST_OUT) / "move_library_entries";
  fs::remove_all(root);
  fs::create_directories(root / "old" / "scans");
  fs::create_directories(root / "new");
  std::ofstream(root / "old" / "film_db.json") << "{}";
  move_library_entries(root / "old", root / "new", {"missing.json", "scans", "film_db.json"});
  EXPECT_TRUE(fs::is_directory(root / "new" / "scans"));
  EXPECT_TRUE(fs::is_regular_file(root / "new" / "film_db.json"));
  EXPECT_FALSE(fs::exists(root / "old" / "scans"));
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

TEST(Format, WorkerPriorityIsLoweredToTen) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    lower_worker_priority();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    _exit(errno == 0 ? nice : 99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10);
}

}  // namespace
}  // namespace ostrel::gui
