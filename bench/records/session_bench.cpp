// Reading and saving a full roll's session.json: 72 frames, each with a
// history of edits and its own Legacy decisions with diagnostics. Saves run
// on the interface thread after each edit. Target: read and write under
// 5 ms each (the save's fsync depends on the disk and is measured apart).
#include "records/session.h"

#include "base/log.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

// Sets both the count stored in the scan record and the length of the loop that adds frames, so
// the two agree when it changes.
constexpr int frame_count = 72;

FrameDiag sample_diag(int i) {
  FrameDiag d;
  d.w = 3000;
  d.h = 2000;
  d.n = 6'000'000;
  d.mean = {i, 2 * i, 3 * i};
  // At i = 0 all 22 values are -40. At i = 71 they climb by 71 each, from -40 to 21 × 71 - 40 =
  // 1451, so the text holds negative and positive numbers of several lengths.
  for (int k = 0; k < 22; ++k) d.features[static_cast<size_t>(k)] = k * i - 40;
  d.subject.count = 3;
  d.subject.score_source = "port";
  for (int k = 0; k < 3; ++k) d.subject.records.push_back({k, k + 1, k + 200, k + 300, 900 - k, k});
  d.subject.info.candidates = 31;
  d.subject.info.hist_size = IntPair{64, 48};
  d.subject.info.note = "merged two pieces";
  FaceDiag face;
  for (int k = 0; k < 4; ++k) face.records.push_back({k, 3, 77 + k, 12, 250});
  face.kept_for_weights = -5;
  d.subject.face = face;
  return d;
}

// Builds the same session on each call, with no clock or random input, so the write, read, save,
// load and reference benchmarks all work on one document.
SessionJson sample_session() {
  SessionJson s;
  s.scan.datetime = "2026-05-04T21:49:03Z";
  s.scan.name = "Lakes, day 2";
  s.scan.frame_count = frame_count;
  s.scan.hdr_ratio = std::array<float, 3>{3.5f, 2.25f, 4.0f};
  s.scan.roll_base = std::array<float, 3>{212.5f, 140.25f, 96.0f};
  s.film = FilmSnapshot{.series = "Auto", .pulse_us = {1200, 900, 800, 3000}};
  // Has to be set before the loop, which adds each frame's decisions through s.legacy.
  s.legacy = RollDecisions{.schema = std::string(legacy_decisions_schema), .reference = {0.123456789, -1.5, 2.0}};
  for (int i = 0; i < frame_count; ++i) {
    FrameSnap f;
    // Frame 0 runs from 1000 to 6807 and its centre, 3903.5, is the midpoint. The centre then
    // moves 6000.25 a frame against 6000 for the edges, so at frame 71 it lies 17.75 past the
    // midpoint.
    f.center_x = 3903.5f + 6000.25f * static_cast<float>(i);
    f.x_start = static_cast<uint32_t>(1000 + 6000 * i);
    f.x_end = f.x_start + 5807;
    f.name = "frame " + std::to_string(i);
    f.calibrated = true;
    f.master = LevelsSnap{2.125f, 250.5f, 1.1f, 0.25f};
    f.r = LevelsSnap{1.0f, 240.0f, 0.9f, -0.5f};
    f.correction = Correction{0.1f, -0.2f, 0.03f, 0.5f, 1.25f};
    f.scratch = untouched_scratch_repair;
    f.orientation_confidence = 0.87f;
    // The unsigned product wraps modulo 2^64. The factor is odd, so no two frames get the same
    // hash.
    f.orientation_crop_hash = 0x9E3779B97F4A7C15u * static_cast<uint64_t>(i + 1);
    // Edit numbers run on across frames. Braced lists are evaluated left to right, so the five
    // edits take the next five numbers in order. The count goes back into s before the heal spot
    // takes the sixth; otherwise the spot would repeat the first edit's number. 72 frames use 432
    // numbers.
    uint64_t seq = s.edit_seq;
    // The levels edit copies the frame's levels, so master and r must be filled in above; g and b
    // still hold their defaults.
    f.elements = {{++seq, false, TurnEdit{1}},
                  {++seq, false, DensityEdit{0.25f}},
                  {++seq, true, GradeEdit{1.1f}},
                  {++seq, false, LevelsEdit{{f.master, f.r, f.g, f.b}}},
                  {++seq, false, FlipHEdit{}}};
    s.edit_seq = seq;
    s.frames.push_back(std::move(f));
    s.heal_spots.push_back(Spot{3900.0f + 6000.0f * static_cast<float>(i), 512.5f, 6.5f, -14.0f, 3.0f, ++s.edit_seq});
    // Frame 2 gets x0 = 200 and x1 = 290, which leaves a gap of 10 before frame 3 starts at 300.
    FrameDecisions d{.index = static_cast<uint32_t>(i), .x0 = static_cast<uint64_t>(100 * i), .x1 = 100u * i + 90};
    d.slope = {1024, 1010, 998};
    d.diag = sample_diag(i);
    s.legacy->frames.push_back(std::move(d));
  }
  return s;
}

// The session is built before the loop, so only making the text, and freeing it at the end of each
// round, is timed.
void BM_session_write_text(benchmark::State& state) {
  const SessionJson s = sample_session();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = session_json_text(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_session_write_text)->Unit(benchmark::kMillisecond);

// The input text comes from the writer, so a change to the writer's output also changes what this
// benchmark reads.
void BM_session_read_text(benchmark::State& state) {
  const std::string text = session_json_text(sample_session());
  for (auto _ : state) {
    auto s = read_session_json(text);
    if (!s.ok()) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_session_read_text)->Unit(benchmark::kMillisecond);

// The whole save and load in a roll folder under the system's temporary
// folder: the save includes the fsync of the file and of its folder.
struct RollFolder {
  // The process id keeps two runs at the same time apart. Within one process the path is the same
  // for each RollFolder, so only one may live at a time: the first to go would delete the other's
  // files.
  fs::path path = fs::temp_directory_path() / ("ostrel-session-bench-" + std::to_string(::getpid()));
  RollFolder() { fs::create_directories(path); }
  ~RollFolder() { fs::remove_all(path); }
};

void BM_session_save(benchmark::State& state) {
  log::set_stderr_enabled(false);
  const RollFolder roll;
  const SessionJson s = sample_session();
  for (auto _ : state) {
    if (!write_session_json(roll.path, s).ok()) state.SkipWithError("save failed");
  }
}
// Without UseRealTime the number of rounds is chosen by processor time. Waiting for the disk shows
// in the real time column, hardly in the CPU one.
BENCHMARK(BM_session_save)->Unit(benchmark::kMillisecond);

void BM_session_load(benchmark::State& state) {
  log::set_stderr_enabled(false);
  const RollFolder roll;
  // Saved once, before the timing. If this fails, the loop below runs no rounds.
  if (!write_session_json(roll.path, sample_session()).ok()) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto s = load_session_json(roll.path);
    if (!s) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_session_load)->Unit(benchmark::kMillisecond);

// References on the same document: nlohmann-json's parser and pretty
// printer for the texts; for the save, the same bytes written with bare
// calls (create, write, fsync, rename, fsync of the folder); for the load, a
// bare read of the file followed by nlohmann-json's parse.
void BM_reference_nlohmann_dump(benchmark::State& state) {
  // nlohmann::json keeps object keys sorted, so the dumped text may order them differently from
  // the session's own text while holding the same values.
  const auto v = nlohmann::json::parse(session_json_text(sample_session()));
  for (auto _ : state) {
    std::string text = v.dump(2);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_reference_nlohmann_dump)->Unit(benchmark::kMillisecond);

void BM_reference_nlohmann_parse(benchmark::State& state) {
  const std::string text = session_json_text(sample_session());
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_reference_nlohmann_parse)->Unit(benchmark::kMillisecond);

void BM_reference_bare_save(benchmark::State& state) {
  const RollFolder roll;
  const std::string text = session_json_text(sample_session());
  // Both names lie in one folder, so the rename stays within one file system and replaces the
  // target in one step.
  const fs::path temp = roll.path / "bare.tmp", target = roll.path / "bare.json";
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Each step runs only if those before it succeeded, and a short write counts as a failure. The
    // fsync comes before the rename so that the final name does not point to data still on its way
    // to the disk.
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0 && ::close(fd) == 0 && ::rename(temp.c_str(), target.c_str()) == 0;
    // The rename changes the folder, not the file, so the folder needs its own fsync for the new
    // name to survive a crash.
    const int dir = ::open(roll.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    if (!ok) state.SkipWithError("bare save failed");
  }
}
BENCHMARK(BM_reference_bare_save)->Unit(benchmark::kMillisecond);

void BM_reference_bare_load(benchmark::State& state) {
  const RollFolder roll;
  const std::string text = session_json_text(sample_session());
  const fs::path path = roll.path / "bare.json";
  if (std::FILE* f = std::fopen(path.c_str(), "we")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // One byte more than the text: a longer file then reads as text.size() + 1 bytes and fails the
  // size check, where an exact buffer would hide the excess.
  std::string buffer(text.size() + 1, '\0');
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Reads from offset 0 in one call; a failed open gives -1, which the size check below also
    // catches.
    const ssize_t n = fd >= 0 ? ::pread(fd, buffer.data(), buffer.size(), 0) : -1;
    if (fd >= 0) ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) state.SkipWithError("bare read failed");
    // The view ends after the n bytes read, leaving out the spare byte. A negative n becomes 0
    // first, as the cast would turn -1 into a huge length.
    auto v = nlohmann::json::parse(std::string_view(buffer.data(), static_cast<size_t>(n > 0 ? n : 0)));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_reference_bare_load)->Unit(benchmark::kMillisecond);

}  // namespace
