// The Legacy engine's diagnostics of one frame: the statistics of its
// analysis and the result of the subject search, with the face part when
// there is one. They travel inside each frame's Legacy decisions. The
// numbers are the engine's own integer quantities.
#pragma once

#include "records/record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ostrel {

using ChannelInts = std::array<int32_t, 3>;  // one value per colour channel
using IntPair = std::array<int32_t, 2>;

// One entry of SubjectDiag::records. Nothing here orders the two corners, so the type alone does
// not promise x0 <= x1 or y0 <= y1.
struct SubjectRecord {
  int32_t x0 = 0, y0 = 0;  // one corner
  int32_t x1 = 0, y1 = 0;  // the opposite corner
  int32_t score = 0;
  int32_t label = 0;
  bool operator==(const SubjectRecord&) const = default;
};

// One entry of FaceDiag::records. All five numbers are required on reading, in the object form and
// in the array form alike.
struct FaceRecord {
  int32_t index = 0;
  int32_t count = 0;
  int32_t score = 0;
  int32_t weight = 0;
  int32_t fraction = 0;
  bool operator==(const FaceRecord&) const = default;
};

// The face part of a SubjectDiag, held there as an optional so that a frame without one differs
// from a frame whose face figures are all zero.
struct FaceDiag {
  std::vector<FaceRecord> records;
  uint64_t restored = 0;
  uint64_t grid_pixels = 0;
  int64_t kept_for_weights = 0;
  int32_t mean_luma = 0;
  bool operator==(const FaceDiag&) const = default;
};

// The working figures of the subject search.
struct SubjectInfo {
  int32_t step = 0;
  IntPair thumb{};
  IntPair origin{};
  // In this and the other optional members none is not the same as 0: none is written as null, and
  // a missing key or null reads back as none.
  std::optional<int32_t> candidates;
  std::optional<int32_t> cleaned;
  std::optional<int32_t> peaks;
  std::optional<int32_t> kept_peaks;
  std::optional<IntPair> hist_size;
  std::optional<int32_t> threshold;
  std::optional<int32_t> pieces;
  std::optional<int32_t> tolerance;
  std::optional<int32_t> rectangles;
  std::optional<int32_t> kept_rectangles;
  int32_t wide_h = 0;
  std::optional<std::string> note;
  bool operator==(const SubjectInfo&) const = default;
};

// Default-constructed: the empty result, for a frame without one.
struct SubjectDiag {
  // Stored as a number of its own: reading neither derives it from records.size() nor compares the
  // two.
  uint64_t count = 0;
  std::vector<SubjectRecord> records;
  std::string score_source;  // "port" or "none" from the engine; empty only here
  uint64_t mask_pixels = 0;
  int32_t print_w = 0;
  int32_t print_h = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  SubjectInfo info;
  std::optional<FaceDiag> face;
  bool operator==(const SubjectDiag&) const = default;
};

// Default-constructed: all zeros with the empty subject result, which a
// frame's decisions take when their diagnostics are missing.
struct FrameDiag {
  uint64_t w = 0;
  uint64_t h = 0;
  uint64_t n = 0;
  ChannelInts slot_a_lo{};
  ChannelInts slot_a_hi{};
  ChannelInts slot_d_lo{};
  ChannelInts slot_d_hi{};
  ChannelInts mean{};
  uint64_t base_coloured = 0;
  uint64_t seeds = 0;
  uint64_t coloured = 0;
  uint64_t window = 0;
  ChannelInts raw_slope{};
  ChannelInts raw_offset{};
  ChannelInts cast{};
  ChannelInts al{};
  ChannelInts sl{};
  // The 22 values carry no keys in the file, so position alone tells them apart and a new order
  // would change what stored records mean.
  std::array<int32_t, 22> features{};
  int32_t corr_raw = 0;
  int32_t g_raw = 0;
  SubjectDiag subject;
  // Compares the nested subject, info and face too, so each nested type needs its own operator==
  // for this one to be usable. Every number compared is an integer, which makes equality exact.
  bool operator==(const FrameDiag&) const = default;
};

// The kind of a record whose array form must carry every member, its
// optional ones as null: only the object form may leave those out.
template <class T>
struct EveryElement {
  // The call depends on T, so describe is found by argument lookup at instantiation; that is why
  // this template can stand ahead of the describe functions below.
  static const auto& desc() { return describe(records::RecordTag<T>{}); }
  // describe returns a const reference, and decay strips it to reach the static count. The number
  // follows the field list by itself: 15 for SubjectInfo, 10 for SubjectDiag.
  static constexpr size_t count = std::decay_t<decltype(describe(records::RecordTag<T>{}))>::count;

  // Only the array form needs the extra check, so anything else goes straight to the record's
  // codec, which reads an object and refuses other types. An array is first read whole into a
  // Value, because its length must be known before fields are filled; an error in one element is
  // therefore raised only after the entire array has been taken.
  static bool read(records::Reader& r, T& out) {
    if (r.peek() != '[') return records::Codec<T>::read(r, out);
    records::Value v;
    if (!r.read_value(v)) return false;
    std::string error;
    if (!from_value(v, out, error)) return r.fail(std::move(error));
    return true;
  }
  // Refuses a short array before the codec can fill in trailing members. A SubjectDiag array of 9
  // elements would pass the plain codec with face set to none; here it gives "invalid length 9,
  // expected struct SubjectDiag with 10 elements". A longer array passes this check and is refused
  // by the codec after its fields are read, so out may be partly filled on failure.
  static bool from_value(const records::Value& v, T& out, std::string& error) {
    if (v.is_array() && v.size() < count)
      return records::value_error(error, records::invalid_length_text(
                                             v.size(), records::struct_with_text(desc().name, count)));
    return records::Codec<T>::from_value(v, out, error);
  }
  // No check is needed here: the codec writes the object form, with null for each member that is
  // none.
  static void write(records::JsonWriter& w, const T& v) { records::Codec<T>::write(w, v); }
};

inline const auto& describe(records::RecordTag<SubjectRecord>) {
  using namespace records;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The order of the fields is also the order of the array form: [10, 20, 30, 40, 5, 1]
  // gives corners (10, 20) and (30, 40), score 5 and label 1.
  static const auto desc = record<SubjectRecord>("SubjectRecord",
                                                 required("x0", &SubjectRecord::x0),
                                                 required("y0", &SubjectRecord::y0),
                                                 required("x1", &SubjectRecord::x1),
                                                 required("y1", &SubjectRecord::y1),
                                                 required("score", &SubjectRecord::score),
                                                 required("label", &SubjectRecord::label));
  return desc;
}

inline const auto& describe(records::RecordTag<FaceRecord>) {
  using namespace records;
  static const auto desc = record<FaceRecord>("FaceRecord",
                                              required("index", &FaceRecord::index),
                                              required("count", &FaceRecord::count),
                                              required("score", &FaceRecord::score),
                                              required("weight", &FaceRecord::weight),
                                              required("fraction", &FaceRecord::fraction));
  return desc;
}

// Comes after the description of FaceRecord, which the codec of the records list relies on; a
// function with a deduced return type cannot be used before its definition.
inline const auto& describe(records::RecordTag<FaceDiag>) {
  using namespace records;
  static const auto desc = record<FaceDiag>("FaceDiag",
                                            required("records", &FaceDiag::records),
                                            required("restored", &FaceDiag::restored),
                                            required("grid_pixels", &FaceDiag::grid_pixels),
                                            required("kept_for_weights", &FaceDiag::kept_for_weights),
                                            required("mean_luma", &FaceDiag::mean_luma));
  return desc;
}

inline const auto& describe(records::RecordTag<SubjectInfo>) {
  using namespace records;
  // wide_h is required and stands 14th of 15, so the plain array form could leave out only note.
  // EveryElement, named where SubjectDiag lists info, closes that gap as well.
  static const auto desc = record<SubjectInfo>("SubjectInfo",
                                               required("step", &SubjectInfo::step),
                                               required("thumb", &SubjectInfo::thumb),
                                               required("origin", &SubjectInfo::origin),
                                               optional("candidates", &SubjectInfo::candidates),
                                               optional("cleaned", &SubjectInfo::cleaned),
                                               optional("peaks", &SubjectInfo::peaks),
                                               optional("kept_peaks", &SubjectInfo::kept_peaks),
                                               optional("hist_size", &SubjectInfo::hist_size),
                                               optional("threshold", &SubjectInfo::threshold),
                                               optional("pieces", &SubjectInfo::pieces),
                                               optional("tolerance", &SubjectInfo::tolerance),
                                               optional("rectangles", &SubjectInfo::rectangles),
                                               optional("kept_rectangles", &SubjectInfo::kept_rectangles),
                                               required("wide_h", &SubjectInfo::wide_h),
                                               optional("note", &SubjectInfo::note));
  return desc;
}

inline const auto& describe(records::RecordTag<SubjectDiag>) {
  using namespace records;
  // info names EveryElement so that its array form stays strict inside either form of this record.
  // face can use the plain codec, since every field of FaceDiag is required.
  static const auto desc = record<SubjectDiag>("SubjectDiag",
                                               required("count", &SubjectDiag::count),
                                               required("records", &SubjectDiag::records),
                                               required("score_source", &SubjectDiag::score_source),
                                               required("mask_pixels", &SubjectDiag::mask_pixels),
                                               required("print_w", &SubjectDiag::print_w),
                                               required("print_h", &SubjectDiag::print_h),
                                               required("cx", &SubjectDiag::cx),
                                               required("cy", &SubjectDiag::cy),
                                               required("info", &SubjectDiag::info).as<EveryElement<SubjectInfo>>(),
                                               optional("face", &SubjectDiag::face));
  return desc;
}

inline const auto& describe(records::RecordTag<FrameDiag>) {
  using namespace records;
  // Only subject, the last of 21 fields, may be missing: an object without the key, or an array of
  // 20 elements read by the plain codec, gets SubjectDiag{}. A null subject is refused, because
  // the field is defaulted and not optional. as() carries the default over to the new kind.
  static const auto desc = record<FrameDiag>(
      "FrameDiag",
      required("w", &FrameDiag::w),
      required("h", &FrameDiag::h),
      required("n", &FrameDiag::n),
      required("slot_a_lo", &FrameDiag::slot_a_lo),
      required("slot_a_hi", &FrameDiag::slot_a_hi),
      required("slot_d_lo", &FrameDiag::slot_d_lo),
      required("slot_d_hi", &FrameDiag::slot_d_hi),
      required("mean", &FrameDiag::mean),
      required("base_coloured", &FrameDiag::base_coloured),
      required("seeds", &FrameDiag::seeds),
      required("coloured", &FrameDiag::coloured),
      required("window", &FrameDiag::window),
      required("raw_slope", &FrameDiag::raw_slope),
      required("raw_offset", &FrameDiag::raw_offset),
      required("cast", &FrameDiag::cast),
      required("al", &FrameDiag::al),
      required("sl", &FrameDiag::sl),
      required("features", &FrameDiag::features),
      required("corr_raw", &FrameDiag::corr_raw),
      required("g_raw", &FrameDiag::g_raw),
      defaulted("subject", &FrameDiag::subject, SubjectDiag{}).as<EveryElement<SubjectDiag>>());
  return desc;
}

}  // namespace ostrel
