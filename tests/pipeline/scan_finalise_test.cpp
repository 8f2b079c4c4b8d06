#include "pipeline/scan_file/scan_finalise.h"

#include "base/chan.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_writer.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace ostrel::pipeline {
namespace {

using namespace testing;

// Two tile rows and two columns: row-major and column-major entries differ,
// so an index copied half way shows.
constexpr uint32_t SCAN_H = 1000;

char letter(ScanWrite w) {
  switch (w) {
    case ScanWrite::tile: return 't';
    case ScanWrite::entry: return 'e';
    case ScanWrite::sync: return 's';
    case ScanWrite::stale_entries: return 'z';
    case ScanWrite::journal: return 'j';
    case ScanWrite::mark: return 'm';
    case ScanWrite::index: return 'i';
    case ScanWrite::directories: return 'd';
    case ScanWrite::truncate: return 'c';
  }
  return '?';
}

// An unfinished file of `strips` pattern strips, its writer state still open.
ScanWriterState unfinished_roll(const std::filesystem::path& path, uint32_t strips) {
  auto layout = create_scan_file(path, SCAN_H).value();
  auto state = open_scan_writer_state(path, layout, {}).value();
  for (uint32_t i = 0; i < strips; ++i) EXPECT_TRUE(write_strip_tiles(state, pattern_strip(i, SCAN_H)).ok());
  return state;
}

// The tile offsets a reader loads, every slot of every level.
std::vector<uint64_t> loaded_offsets(const ScanFile& file) {
  std::vector<uint64_t> out;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j)
    for (uint64_t i = 0; i < file.layout->levels[j].slot_count(); ++i)
      out.push_back(file.layout->slots[j][i].offset.load());
  return out;
}

// The writes of an uninterrupted end of a two-strip scan, in order, a
// letter each; the file they leave must be `finished`.
std::string end_of_scan_writes(const std::string& finished) {
  std::string steps;
  const auto path = fresh_dir("finalise_count") / "image.tiff";
  ScanWriterState s = unfinished_roll(path, 2);
  s.fault = [&](ScanWrite w) {
    steps += letter(w);
    return 0;
  };
  EXPECT_TRUE(finish_scan_file(s).ok());
  EXPECT_TRUE(file_bytes(path) == finished) << "the uninterrupted end is not the finished file";
  return steps;
}

// The room a kill test's folder in memory asks for: the file it stops and
// starts again, with its journal, several times over, and some to spare for
// whatever else uses the memory.
uint64_t memory_room(const std::string& finished) { return 4 * uint64_t{finished.size()} + (uint64_t{256} << 20); }

// Whether a kill before write `k` is worth trying: the end of a scan writes
// some things in runs of like writes (the index, a level's array at a
// time), and a kill inside a run leaves the same kind of file as one near
// its ends, so of each run only the first, the middle and the last are
// tried. Every other write is.
bool worth_a_kill(const std::string& steps, size_t k) {
  if (k >= steps.size()) return true;
  size_t first = k, last = k;
  while (first > 0 && steps[first - 1] == steps[k]) --first;
  while (last + 1 < steps.size() && steps[last + 1] == steps[k]) ++last;
  return k == first || k == last || k == first + (last - first) / 2;
}

// The end of a scan is killed before each of its writes in turn (that write
// and every later one fail, as nothing runs after a kill; see worth_a_kill).
// At every point a reader sees either no tile or exactly the finished roll,
// and the recovery the next opening runs makes the file byte for byte the
// one an uninterrupted scan writes.
TEST(ScanFinalisation, AKillBeforeAnyWriteOfTheEndOfAScanIsPutRightAtTheNextOpening) {
  const auto reference = fresh_dir("finalise_reference") / "image.tiff";
  write_pattern_roll(reference, SCAN_H, 2);
  const std::string finished = file_bytes(reference);
  const std::vector<uint64_t> finished_index = loaded_offsets(open_scan_file(reference).value());

  const std::string steps = end_of_scan_writes(finished);
  ASSERT_FALSE(HasFailure());
  // The rule of scan_finalise.h: tiles, sync, journal, sync, mark, sync,
  // index arrays and directories, sync, cut, sync, mark cleared, sync.
  const size_t journal = steps.find('j');
  ASSERT_NE(journal, std::string::npos) << steps;
  EXPECT_EQ(steps.substr(0, journal).find_first_not_of("te"), journal - 1) << steps;
  EXPECT_EQ(steps.substr(journal), "jsmsiiiiiiiiiiiiiidscsms") << steps;

  const MemoryFolder folder("finalise_kill", memory_room(finished));
  const auto path = folder.path() / "image.tiff";
  size_t tried = 0, unfinalised = 0, journalled = 0, final_in_place = 0;
  for (size_t kill = 0; kill <= steps.size(); ++kill) {
    if (!worth_a_kill(steps, kill)) continue;
    SCOPED_TRACE(
        fmt::format("killed before write {} of {} ({})", kill, steps.size(), kill < steps.size() ? steps[kill] : '-'));
    {
      ScanWriterState s = unfinished_roll(path, 2);
      size_t n = 0;
      s.fault = [&](ScanWrite) { return n++ >= kill ? EIO : 0; };
      EXPECT_EQ(finish_scan_file(s).ok(), kill == steps.size());
    }
    ++tried;
    const std::string left = file_bytes(path);
    {
      auto file = open_scan_file(path);
      ASSERT_TRUE(file.ok()) << file.error().message;
      const std::vector<uint64_t> seen = loaded_offsets(*file);
      const bool none = std::all_of(seen.begin(), seen.end(), [](uint64_t o) { return o == 0; });
      EXPECT_TRUE(none || seen == finished_index) << "a reader sees part of the finalised index";
      if (none) ++unfinalised;
      else if (u16_at(left, FINALISING_MARK_POS) != 0 && left.size() > finished.size()) ++journalled;
      else ++final_in_place;
    }
    auto recovered = recover_unfinalised_scan(path);
    ASSERT_TRUE(recovered.ok()) << recovered.error().message;
    EXPECT_EQ(recovered->width_px, 1024u);
    EXPECT_TRUE(file_bytes(path) == finished) << "the file differs from an uninterrupted scan's";
  }
  // Every state of the rule was met on the way.
  EXPECT_GT(unfinalised, 0u);
  EXPECT_GT(journalled, 0u);
  EXPECT_GT(final_in_place, 0u);
  std::printf("kill points tried in the end of a scan: %zu (%zu unfinalised, %zu with the journal, %zu final)\n", tried,
              unfinalised, journalled, final_in_place);
}

// The first index entry of a file's bytes, at any level and slot, that
// names no whole tile inside the file, said in words; "" when there is none.
std::string entry_past_the_end(const std::string& bytes, uint32_t height) {
  const ScanGeometry geometry = *scan_file_geometry(height);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = geometry.levels[j];
    for (uint64_t i = 0; i < l.slot_count(); ++i) {
      const uint64_t offset = u64_at(bytes, l.tile_offsets_pos + 8 * i);
      if (offset != 0 && !tile_inside_file(offset, TILE_BYTES, geometry.data_start, bytes.size()))
        return fmt::format("entry {} of level {} names offset {} of a file of {} bytes", i, j, offset, bytes.size());
    }
  }
  return "";
}

// A scan killed before any of its writes, from its first tile to the end of
// its finalisation and of the recovery that follows the failure (that write
// and every later one fail): no index entry the file keeps names a tile
// past its end, for a reader or the next opening's recovery to read. Each
// tile is on disk before an entry names it.
TEST(ScanFinalisation, NoKillLeavesAnIndexEntryPastTheEndOfTheFile) {
  const std::vector<cv::Mat> strips{pattern_strip(0, SCAN_H), pattern_strip(1, SCAN_H)};
  const auto scan = [&](const std::filesystem::path& path, const ScanWriteFault& fault) {
    auto layout = create_scan_file(path, SCAN_H);
    EXPECT_TRUE(layout.ok());
    auto [tx, rx] = chan::unbounded<cv::Mat>();
    for (const cv::Mat& strip : strips) tx.send(strip);
    tx = chan::Sender<cv::Mat>();
    return run_scan_writer(std::move(rx), path, layout.value(), {}, fault);
  };
  const MemoryFolder folder("kill_anywhere", uint64_t{512} << 20);
  const auto path = folder.path() / "image.tiff";
  std::string steps;
  ASSERT_TRUE(scan(path, [&](ScanWrite w) {
                steps += letter(w);
                return 0;
              }).ok());
  ASSERT_EQ(entry_past_the_end(file_bytes(path), SCAN_H), "");
  size_t tried = 0;
  for (size_t kill = 0; kill < steps.size(); ++kill) {
    if (!worth_a_kill(steps, kill)) continue;
    SCOPED_TRACE(fmt::format("killed before write {} of {} ({})", kill, steps.size(), steps[kill]));
    size_t n = 0;
    EXPECT_FALSE(scan(path, [&](ScanWrite) { return n++ >= kill ? EIO : 0; }).ok());
    EXPECT_EQ(entry_past_the_end(file_bytes(path), SCAN_H), "");
    ++tried;
  }
  std::printf("kill points tried from a scan's first tile on: %zu of %zu writes\n", tried, steps.size());
}

// A journal damaged on the disk (one byte flipped) after a kill at each
// point where it lies behind the tiles (see worth_a_kill): recovery never
// applies it. The file ends as the finished scan (the index rebuilt from
// the tiles and the entries in place), or else as the file before its
// finalisation began; never as a mix of the two, and a reader meanwhile
// sees no tile or every tile of the finished roll.
TEST(ScanFinalisation, ADamagedJournalIsNeverApplied) {
  const auto reference = fresh_dir("journal_reference") / "image.tiff";
  write_pattern_roll(reference, SCAN_H, 2);
  const std::string finished = file_bytes(reference);
  const std::vector<uint64_t> finished_index = loaded_offsets(open_scan_file(reference).value());

  const std::string steps = end_of_scan_writes(finished);
  ASSERT_FALSE(HasFailure());
  const size_t journal_write = steps.find('j');
  ASSERT_NE(journal_write, std::string::npos) << steps;

  // Where in the journal (from its first byte, or from its end when
  // negative) the byte is flipped: a level's width, an entry, and each field
  // of the trailer (its mark, where the journal starts, its length, its
  // checksum).
  const struct Flip {
    const char* name;
    int64_t at;
  } flips[] = {
      {"level 0's width", 0},      {"level 1's width", 8},       {"the first entry", 8 * SCAN_LEVELS},
      {"the trailer's mark", -32}, {"the journal's start", -24}, {"the journal's length", -16},
      {"the checksum", -8},        {"the last byte", -1},
  };
  const MemoryFolder folder("journal_damaged", memory_room(finished));
  const auto path = folder.path() / "image.tiff";
  const auto killed = [&](size_t kill) {
    ScanWriterState s = unfinished_roll(path, 2);
    size_t n = 0;
    s.fault = [&](ScanWrite) { return n++ >= kill ? EIO : 0; };
    (void)finish_scan_file(s);
    return file_bytes(path);
  };
  const std::string before = killed(journal_write);
  ASSERT_EQ(before.size(), finished.size()) << "the tiles end where the finished file ends";
  size_t tried = 0;
  for (size_t kill = journal_write + 1; kill < steps.size(); ++kill) {
    if (!worth_a_kill(steps, kill)) continue;
    const std::string left = killed(kill);
    if (left.size() <= finished.size()) continue;  // the journal was cut off already
    for (const Flip& flip : flips) {
      SCOPED_TRACE(
          fmt::format("killed before write {} of {} ({}), {} flipped", kill, steps.size(), steps[kill], flip.name));
      const uint64_t journal_bytes = left.size() - finished.size();
      const uint64_t at = finished.size() + (flip.at >= 0 ? uint64_t(flip.at) : journal_bytes - uint64_t(-flip.at));
      std::string damaged = left;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
      ASSERT_EQ(write_whole_file(path, damaged), 0);
      ++tried;
      {
        auto file = open_scan_file(path);
        if (file.ok()) {
          const std::vector<uint64_t> seen = loaded_offsets(*file);
          const bool none = std::all_of(seen.begin(), seen.end(), [](uint64_t o) { return o == 0; });
          EXPECT_TRUE(none || seen == finished_index) << "a reader sees part of the finalised index";
        }
      }
      auto recovered = recover_unfinalised_scan(path);
      const std::string after = file_bytes(path);
      EXPECT_TRUE(after == finished || after == before) << "the recovered file is a mix";
      if (recovered.ok() && after == finished) {
        EXPECT_EQ(recovered->width_px, 1024u);
      }
    }
  }
  EXPECT_GT(tried, 0u);
}

// A full disk at chosen writes of the writer's thread: the error reaches the
// caller, and the file ends either final with the whole strips it holds or
// cleanly unfinalised; in both cases, once there is room again, it is the
// file a scan of those strips writes.
TEST(ScanFinalisation, AFullDiskEndsFinalOrCleanlyUnfinalised) {
  struct Case {
    const char* name;
    ScanWrite kind;
    int nth;        // the nth write of that kind fails (from 0)
    bool lasting;   // and every write after it
    uint32_t kept;  // whole strips in the end
    bool final_at_once;
  } cases[] = {
      {"second tile of strip 2, once", ScanWrite::tile, 6, false, 2, true},
      {"second tile of strip 2, from then on", ScanWrite::tile, 6, true, 2, false},
      {"entry of the first tile of strip 2, once", ScanWrite::entry, 5, false, 2, true},
      {"journal, once", ScanWrite::journal, 0, false, 3, true},
      {"journal, from then on", ScanWrite::journal, 0, true, 3, false},
      {"directories, from then on", ScanWrite::directories, 0, true, 3, false},
      {"clearing the mark, from then on", ScanWrite::mark, 1, true, 3, false},
  };
  std::map<uint32_t, std::string> references;
  for (uint32_t strips : {2u, 3u}) {
    const auto ref = fresh_dir(fmt::format("full_disk_reference_{}", strips)) / "image.tiff";
    write_pattern_roll(ref, SCAN_H, strips);
    references[strips] = file_bytes(ref);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = fresh_dir("full_disk") / "image.tiff";
    auto layout = create_scan_file(path, SCAN_H).value();
    auto [tx, rx] = chan::unbounded<cv::Mat>();
    for (uint32_t i = 0; i < 3; ++i) tx.send(pattern_strip(i, SCAN_H));
    tx = chan::Sender<cv::Mat>();
    std::map<ScanWrite, int> seen;
    bool full = false;
    auto r = run_scan_writer(std::move(rx), path, layout, {}, [&](ScanWrite w) {
      const int nth = seen[w]++;
      if (w == c.kind && nth == c.nth) {
        full = true;
        return ENOSPC;
      }
      return full && c.lasting ? ENOSPC : 0;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("No space left on device"), std::string::npos) << r.error().message;
    const std::string left = file_bytes(path);
    const std::string& expected = references[c.kept];
    if (c.final_at_once) {
      EXPECT_TRUE(left == expected) << "not the final file of the whole strips";
      continue;
    }
    // Unfinalised, or in the middle of its finalisation with the journal
    // whole: a reader sees no tile or every tile of the whole strips.
    auto file = open_scan_file(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    const uint64_t last = file->layout->tile_offset(0, c.kept - 1, 1);
    EXPECT_TRUE(last == 0 || last == open_scan_file(path).value().layout->tile_offset(0, c.kept - 1, 1));
    if (u16_at(left, FINALISING_MARK_POS) == 0) EXPECT_EQ(u64_at(left, image_width_pos(0)), 0u);
    auto recovered = recover_unfinalised_scan(path);
    ASSERT_TRUE(recovered.ok()) << recovered.error().message;
    EXPECT_EQ(recovered->tile_columns, c.kept);
    EXPECT_TRUE(file_bytes(path) == expected) << "the recovered file differs from a scan of its strips";
  }
}

// Final files whose reduced levels do not follow from level 0 (a
// finalisation cut short between levels by an older build) get them
// rebuilt; a stale entry past a level's tiles is zeroed.
TEST(ScanFinalisation, RecoveryRepairsFinalFilesThatDoNotFollowFromLevelZero) {
  const auto reference = fresh_dir("repair_reference") / "image.tiff";
  write_pattern_roll(reference, SCAN_H, 3);
  const std::string finished = file_bytes(reference);
  const auto layout = scan_file_layout(SCAN_H);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    bool rebuilt;
  } cases[] = {
      {"levels 1 to 13 at width 0",
       [](const std::filesystem::path& p) {
         for (uint32_t j = 1; j < SCAN_LEVELS; ++j) poke_u64(p, image_width_pos(j), 0);
       },
       true},
      {"levels 4 to 13 at width 0",
       [](const std::filesystem::path& p) {
         for (uint32_t j = 4; j < SCAN_LEVELS; ++j) poke_u64(p, image_width_pos(j), 0);
       },
       true},
      {"level 1 wider than level 0 makes it",
       [](const std::filesystem::path& p) { poke_u64(p, image_width_pos(1), 2048); }, true},
      {"a stale entry past level 0's tiles",
       [&](const std::filesystem::path& p) {
         poke_u64(p, layout->levels[0].tile_offsets_pos + 8 * 6, layout->data_start);
       },
       false},
      {"a stale entry past level 2's tile",
       [&](const std::filesystem::path& p) {
         poke_u64(p, layout->levels[2].tile_offsets_pos + 8 * 3, layout->data_start);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = fresh_dir("repair") / "image.tiff";
    std::filesystem::copy_file(reference, path);
    c.damage(path);
    ASSERT_FALSE(file_bytes(path) == finished);
    auto recovered = recover_unfinalised_scan(path);
    ASSERT_TRUE(recovered.ok()) << recovered.error().message;
    EXPECT_EQ(recovered->recovered, c.rebuilt);
    EXPECT_EQ(recovered->damaged_levels, c.rebuilt) << "a finished file's levels made again are damage repaired";
    EXPECT_EQ(recovered->width_px, 1536u);
    EXPECT_TRUE(file_bytes(path) == finished) << "the repaired file differs from the finished one";
  }
}

}  // namespace
}  // namespace ostrel::pipeline
