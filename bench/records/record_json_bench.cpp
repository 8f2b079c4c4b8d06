// Reading and writing a session-sized record (about 300 KB of JSON): a roll
// with its colour, frames with levels, corrections, defect settings and edit
// histories, heal spots and deleted frames, declared with the record layer
// the way the real session is. Target: at least 50 MB/s each way on one core.
#include "records/edit_op.h"
#include "records/grade.h"
#include "records/record.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ostrel::bench {

// Times turning one fixed, made-up document into JSON text and back, with other ways of handling
// the same text beside it. Each struct is paired with a describe() overload that names its JSON
// keys, and the record layer works from those descriptions. make_session() fills the nested
// structs from a fixed seed, so every benchmark in a run handles the same document. The document,
// and the text for those that start from text, is made before the timed loop. All of them report
// bytes per second over the size of that text, which makes their rates directly comparable.
struct Defect {
  bool remove = true;
  bool mask = false;
  uint8_t preset = 1;
};

// The unnamed tag parameter only selects the overload. Because Defect is its template argument,
// argument-dependent lookup also searches this namespace, so the overload has to stay in the
// namespace of the struct.
inline const auto& describe(records::RecordTag<Defect>) {
  using namespace records;
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid and later calls cost no rebuilding. The default 1 of preset stands both here and
  // in the struct: change the two together.
  static const auto desc = record<Defect>("Defect", defaulted("remove", &Defect::remove).alias("dust_remove"),
                                          defaulted("mask", &Defect::mask).alias("dust_mask"),
                                          defaulted("preset", &Defect::preset, uint8_t{1}));
  return desc;
}

// One entry of a frame's edit history. Its number comes from the counter in Session that heal
// spots also draw on, so no two entries or spots share one.
struct Op {
  uint64_t seq = 0;
  bool off = false;
  EditOp set;
};

inline const auto& describe(records::RecordTag<Op>) {
  using namespace records;
  static const auto desc = record<Op>("Op", required("seq", &Op::seq), defaulted("off", &Op::off).omit_if_default(),
                                      required("set", &Op::set));
  return desc;
}

struct Frame {
  float center_x = 0;
  uint32_t x_start = 0, x_end = 0;
  std::string name;
  bool calibrated = false;
  uint8_t rotation = 0;
  bool flip_h = false, flip_v = false;
  LevelsSnap master, r, g, b;
  Correction correction;
  std::optional<ColourMethod> method;
  Defect dust, scratch, infrared;
  uint8_t orientation_class = 0;
  float orientation_confidence = 0;
  bool orientation_manual = false;
  uint64_t orientation_crop_hash = 0;
  uint8_t steps_off = 0;
  bool colour_edited = false;
  std::vector<Op> elements;
};

inline const auto& describe(records::RecordTag<Frame>) {
  using namespace records;
  // Keys are bound to fields by member pointers, so a field added to Frame without an entry here
  // does not reach the JSON. steps_off and colour_edited keep their defaults in make_session(),
  // which exercises the omitting path, while method is set in one frame out of three.
  static const auto desc = record<Frame>(
      "Frame", defaulted("center_x", &Frame::center_x), defaulted("x_start", &Frame::x_start),
      defaulted("x_end", &Frame::x_end), defaulted("name", &Frame::name), defaulted("calibrated", &Frame::calibrated),
      defaulted("rotation", &Frame::rotation), defaulted("flip_h", &Frame::flip_h), defaulted("flip_v", &Frame::flip_v),
      defaulted("master", &Frame::master, LevelsSnap{}), defaulted("r", &Frame::r, LevelsSnap{}),
      defaulted("g", &Frame::g, LevelsSnap{}), defaulted("b", &Frame::b, LevelsSnap{}),
      defaulted("correction", &Frame::correction, Correction{}),
      optional("method", &Frame::method).as<FrameMethod>().omit_if_none(), defaulted("dust", &Frame::dust, Defect{}),
      defaulted("scratch", &Frame::scratch, Defect{}), defaulted("infrared", &Frame::infrared, Defect{}),
      defaulted("orientation_class", &Frame::orientation_class),
      defaulted("orientation_confidence", &Frame::orientation_confidence),
      defaulted("orientation_manual", &Frame::orientation_manual),
      defaulted("orientation_crop_hash", &Frame::orientation_crop_hash),
      defaulted("steps_off", &Frame::steps_off).omit_if_default(),
      defaulted("colour_edited", &Frame::colour_edited).omit_if_default(),
      defaulted("elements", &Frame::elements).as<records::LenientList<Op>>().omit_if_empty());
  return desc;
}

// make_session() fills this by position, so the order of the fields matters: swapping two floats
// would still compile and put the values under the wrong keys.
struct Spot {
  float x = 0, y = 0, r = 0, dx = 0, dy = 0;
  uint64_t seq = 0;
  bool off = false;
};

inline const auto& describe(records::RecordTag<Spot>) {
  using namespace records;
  static const auto desc = record<Spot>("Spot", required("x", &Spot::x), required("y", &Spot::y),
                                        required("r", &Spot::r), defaulted("dx", &Spot::dx),
                                        defaulted("dy", &Spot::dy), defaulted("seq", &Spot::seq).omit_if_default(),
                                        defaulted("off", &Spot::off).omit_if_default());
  return desc;
}

struct Session {
  uint32_t version = 1;
  std::string name;
  ColourSnapshot colour;
  std::vector<Frame> frames;
  std::vector<float> deleted_frames;
  std::vector<Spot> heal_spots;
  uint64_t edit_seq = 0;
};

inline const auto& describe(records::RecordTag<Session>) {
  using namespace records;
  static const auto desc = record<Session>(
      "Session", defaulted("version", &Session::version, 1u), defaulted("name", &Session::name),
      defaulted("colour", &Session::colour), defaulted("frames", &Session::frames),
      defaulted("deleted_frames", &Session::deleted_frames),
      defaulted("heal_spots", &Session::heal_spots).omit_if_empty(),
      defaulted("edit_seq", &Session::edit_seq).omit_if_default());
  return desc;
}

// Builds 96 frames with four edits each, 400 heal spots and 12 deleted frames. edit_seq is raised
// before each use, so the edits take 1 to 384, the spots 385 to 784, and no number is 0, the
// default.
Session make_session() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Session s;
  // The dash is not an ASCII character, so the text also holds a multi-byte sequence.
  s.name = "Portra 400 – summer roll";
  s.colour.master = {3.5f, 247.25f, 1.1f, 0.0f};
  for (int i = 0; i < 96; ++i) {
    Frame f;
    f.center_x = 1200.5f + 5400.25f * static_cast<float>(i);
    f.x_start = static_cast<uint32_t>(f.center_x) - 2600;
    f.x_end = static_cast<uint32_t>(f.center_x) + 2600;
    f.name = "frame " + std::to_string(i + 1);
    f.calibrated = true;
    f.rotation = static_cast<uint8_t>(i % 4);
    // Values in a braced list are evaluated from left to right, so the random draws fall in a
    // fixed order. Adding or moving a draw changes every later value and with it the length of the
    // document.
    for (LevelsSnap* l : {&f.master, &f.r, &f.g, &f.b})
      *l = {unit(rng) * 20, 235 + unit(rng) * 20, 0.8f + unit(rng) * 0.4f, unit(rng) * 0.1f - 0.05f};
    f.correction = {unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f, 1 + unit(rng)};
    if (i % 3 == 0) f.method = ColourMethod::legacy;
    f.scratch.preset = 3;
    f.orientation_class = static_cast<uint8_t>(i % 4);
    f.orientation_confidence = unit(rng);
    // The product wraps modulo 2^64. The first frame's value is already above the signed 64-bit
    // range, so the field needs full unsigned 64-bit handling both ways.
    f.orientation_crop_hash = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(i + 1);
    for (int k = 0; k < 4; ++k) {
      Op op;
      op.seq = ++s.edit_seq;
      op.off = k == 3;
      switch (k) {
        case 0: op.set = GradeEdit{1 + unit(rng)}; break;
        case 1: op.set = TurnEdit{1}; break;
        case 2: op.set = DensityEdit{unit(rng) - 0.5f}; break;
        // Copies the levels drawn above, so this loop has to come after them. This fourth edit is
        // also the one marked off.
        default: op.set = LevelsEdit{{f.master, f.r, f.g, f.b}};
      }
      f.elements.push_back(op);
    }
    s.frames.push_back(f);
  }
  // Every seventh spot is off, starting with the first: 58 of the 400.
  for (int i = 0; i < 400; ++i)
    s.heal_spots.push_back({unit(rng) * 400000, unit(rng) * 3600, 4 + unit(rng) * 20, unit(rng) * 40 - 20,
                            unit(rng) * 40 - 20, ++s.edit_seq, i % 7 == 0});
  for (int i = 0; i < 12; ++i) s.deleted_frames.push_back(900.5f + 5400.25f * static_cast<float>(i));
  return s;
}

void BM_WriteSession(benchmark::State& state) {
  const Session s = make_session();
  size_t bytes = 0;
  for (auto _ : state) {
    // The string is created and freed inside the loop, so its allocation counts towards the
    // writing time.
    std::string text = records::write_json(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["document_kb"] = static_cast<double>(bytes) / 1024.0;
}
// The time is shown in microseconds: at the target of 50 MB/s, a 300 KB document takes about
// 6,000.
BENCHMARK(BM_WriteSession)->Unit(benchmark::kMicrosecond);

void BM_ReadSession(benchmark::State& state) {
  const std::string text = records::write_json(make_session());
  for (auto _ : state) {
    auto s = records::read_json<Session>(text);
    // Marks the run as failed with the reader's message, so that a quick failure is not taken for
    // a fast read.
    if (!s.ok()) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
  state.counters["document_kb"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_ReadSession)->Unit(benchmark::kMicrosecond);

// The same text parsed into a generic value, for comparison.
void BM_ParseGenericValue(benchmark::State& state) {
  const std::string text = records::write_json(make_session());
  for (auto _ : state) {
    // No Session is filled here, so the gap to BM_ReadSession shows what reading into typed fields
    // costs or saves.
    auto v = records::parse_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseGenericValue)->Unit(benchmark::kMicrosecond);

// References on the same document: nlohmann-json's own parser and its
// pretty printer, and a plain copy of the bytes.
void BM_ReferenceNlohmannParse(benchmark::State& state) {
  const std::string text = records::write_json(make_session());
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReferenceNlohmannParse)->Unit(benchmark::kMicrosecond);

void BM_ReferenceNlohmannDump(benchmark::State& state) {
  const std::string text = records::write_json(make_session());
  const auto v = nlohmann::json::parse(text);
  for (auto _ : state) {
    // Indents by two spaces. The rate below still counts the bytes of the source text, not of this
    // output, whose length may differ.
    std::string out = v.dump(2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReferenceNlohmannDump)->Unit(benchmark::kMicrosecond);

void BM_ReferenceMemcpy(benchmark::State& state) {
  const std::string text = records::write_json(make_session());
  // Allocated and filled before the loop, so the copy is timed on memory already in use, not on
  // fresh pages.
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReferenceMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace ostrel::bench
