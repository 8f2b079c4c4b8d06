// The inventory that the Import / Export dialog waits for: a library of 100
// rolls, read as a folder and as an archive. Target: under 100 ms each.
//
// Each roll holds its scan file, a "session.json" of 36 edited frames, the
// heat maps and 36 thumbnails; the library has its settings files, a
// scanner's calibrations and a folder of logs. References on the same tree
// in the same run: a bare walk that reads the status of every file
// (opendir, readdir, fstatat), and for the archive, opening it with libzip
// and reading every entry's status from the central directory.
#include "library/library_transfer.h"

#include "base/environment.h"
#include "records/session.h"
#include "tree_walk.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

constexpr int roll_count = 100;
constexpr int frames_per_roll = 36;

std::string roll_session(int roll) {
  SessionJson s;
  s.scan.datetime = "2026-05-04T21:49:03Z";
  s.scan.name = "Roll " + std::to_string(roll);
  s.scan.frame_count = frames_per_roll;
  for (int i = 0; i < frames_per_roll; ++i) {
    FrameSnap f;
    f.center_x = 3903.5f + 6000.25f * static_cast<float>(i);
    f.x_start = static_cast<uint32_t>(1000 + 6000 * i);
    f.x_end = f.x_start + 5807;
    f.name = "frame " + std::to_string(i);
    uint64_t seq = s.edit_seq;
    f.elements = {{++seq, false, TurnEdit{1}}, {++seq, false, DensityEdit{0.25f}}, {++seq, true, GradeEdit{1.1f}}};
    s.edit_seq = seq;
    s.frames.push_back(std::move(f));
  }
  return session_json_text(s);
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

fs::path temporary_folder() {
  const auto tmp = env_var("TMPDIR");
  return tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
}

// The library, written once under the system's temporary folder, with the
// same files as an archive beside it.
struct Library {
  fs::path base = temporary_folder() / ("ostrel-transfer-bench-" + std::to_string(::getpid()));
  fs::path folder = base / "library";
  fs::path archive = base / "library.zip";
  std::vector<std::string> files;  // library-relative

  Library() {
    const auto add = [&](const std::string& path, const std::string& bytes) {
      write(folder / path, bytes);
      files.push_back(path);
    };
    add("film_db.json", R"({"entries": [{"id": "portra-400"}, {"id": "gold-200"}, {"id": "hp5"}]})");
    add("processing_profiles.json", R"({"profiles": [{"id": "soft"}, {"id": "punchy"}]})");
    add("exif_defaults.json", "{}");
    add("export_settings.json", "{}");
    for (int i = 0; i < 30; ++i) add("logs/ostrel-" + std::to_string(i) + ".log", std::string(2000, 'l'));
    for (const char* name : {"calibration.json", "factory.json", "uniformiser.tiff"})
      add(std::string("0123456789abcdef01234567/") + name, std::string(4000, 'c'));
    for (int r = 0; r < roll_count; ++r) {
      const std::string roll = "scans/roll-" + std::to_string(r) + "/";
      add(roll + "image.tiff", std::string(65536, 'i'));
      add(roll + "session.json", roll_session(r));
      add(roll + "heatmap.json", "{}");
      add(roll + "heatmap_dust.raw", std::string(4096, 'd'));
      add(roll + "heatmap_scratches.raw", std::string(4096, 's'));
      for (int t = 0; t < frames_per_roll; ++t) add(roll + "thumbs/" + std::to_string(t) + ".png", "png");
    }
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& path : files) {
      const zip_int64_t index = zip_file_add(za, path.c_str(), zip_source_file(za, (folder / path).c_str(), 0, -1), 0);
      if (index >= 0 && path.ends_with(".tiff")) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(za);
  }
  ~Library() { fs::remove_all(base); }
};

const Library& library() {
  static const Library lib;
  return lib;
}

void count_items(benchmark::State& state, const Result<library::TransferInventory>& inv) {
  if (!inv.ok()) {
    state.SkipWithError(inv.error().chain().c_str());
    return;
  }
  state.counters["items"] = static_cast<double>(inv->items.size());
  state.counters["rolls"] = static_cast<double>(inv->rolls.size());
}

void BM_inventory_folder(benchmark::State& state) {
  const auto& lib = library();
  for (auto _ : state) {
    auto inv = library::inspect_transfer_source(library::TransferSource::folder(lib.folder.string()), std::nullopt);
    count_items(state, inv);
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_inventory_folder)->Unit(benchmark::kMillisecond);

// Against itself as the library, so every new-or-not test finds its file.
void BM_inventory_folder_against_library(benchmark::State& state) {
  const auto& lib = library();
  for (auto _ : state) {
    auto inv = library::inspect_transfer_source(library::TransferSource::folder(lib.folder.string()),
                                                lib.folder.string());
    count_items(state, inv);
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_inventory_folder_against_library)->Unit(benchmark::kMillisecond);

void BM_reference_walk_with_stat(benchmark::State& state) {
  const auto& lib = library();
  for (auto _ : state) {
    const uint64_t bytes = bench::walk_with_stat(::open(lib.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_reference_walk_with_stat)->Unit(benchmark::kMillisecond);

void BM_inventory_archive(benchmark::State& state) {
  const auto& lib = library();
  for (auto _ : state) {
    auto inv = library::inspect_transfer_source(library::TransferSource::archive(lib.archive.string()), std::nullopt);
    count_items(state, inv);
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_inventory_archive)->Unit(benchmark::kMillisecond);

void BM_reference_zip_stat_entries(benchmark::State& state) {
  const auto& lib = library();
  for (auto _ : state) {
    int err = 0;
    zip_t* za = zip_open(lib.archive.c_str(), ZIP_RDONLY, &err);
    uint64_t bytes = 0;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_stat_t st;
      if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0) bytes += st.size;
    }
    zip_discard(za);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_reference_zip_stat_entries)->Unit(benchmark::kMillisecond);

}  // namespace
