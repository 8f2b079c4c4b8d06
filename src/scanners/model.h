// The scanner model table: one constant entry per model the program drives.
// Holders keep a plain reference; entries are never changed or freed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::scanners {

inline constexpr uint16_t velket_vendor_id = 0x34B4;

struct VelketModel {
  std::string_view id;                   // key; the software update carries software per id
  std::string_view name;                 // display name
  std::string_view code;                 // model code, by which the update recognises a device
  std::span<const uint16_t> product_ids;
  uint64_t row_pixels;                   // pixels in one sensor row (the roll image's height)
  uint64_t capture_rows;                 // rows in one frame as read out
  uint64_t readout_us;                   // one frame's time on the link
  uint64_t frame_overhead_us;            // time per frame besides the exposure
  uint64_t step_columns;                 // image columns the film advances between captures
  float step_travel;                     // the same advance in transport units
  float pixels_per_mm;                   // image pixels per millimetre of film
  uint64_t expected_overlap_px;          // overlap the stitcher starts from
  float roll_height_mm;                  // height of the image area across the film
  uint16_t second_product_id;            // the other product id the model answers to
};

// The table.
std::span<const VelketModel> velket_models();
const VelketModel& velket_135();

// The model of a device with these USB ids: vendor 0x34B4 with one of the
// model's product ids or its second one; none for any other device.
const VelketModel* model_for_usb_ids(uint16_t vendor_id, uint16_t product_id);

// Bytes of one raw frame: row_pixels × capture_rows pixels of 12 bits.
uint64_t frame_bytes(const VelketModel& model);

}  // namespace ostrel::scanners
