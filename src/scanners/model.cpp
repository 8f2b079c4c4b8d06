/*
 * Holds the constant model table and finds a model by USB ids; the references and pointers handed
 * out point into static storage and stay valid for the whole run.
 */
#include "scanners/model.h"

#include <array>

namespace ostrel::scanners {
namespace {

constexpr std::array<uint16_t, 1> velket_135_product_ids{0x00C3};

constexpr std::array<VelketModel, 1> models{{
    {
        .id = "velket-135",
        .name = "Velket 135",
        .code = "VQ135V1",
        .product_ids = velket_135_product_ids,
        .row_pixels = 3840,
        .capture_rows = 512,
        .readout_us = 11470,
        .frame_overhead_us = 16200,
        .step_columns = 260,
        .step_travel = 4.46f,
        .pixels_per_mm = 155.0f,
        .expected_overlap_px = 312,
        .roll_height_mm = 24.0f,
        .second_product_id = 0x00C4,
    },
}};

}  // namespace

std::span<const VelketModel> velket_models() { return models; }

const VelketModel& velket_135() { return models[0]; }

const VelketModel* model_for_usb_ids(uint16_t vendor_id, uint16_t product_id) {
  if (vendor_id != velket_vendor_id) return nullptr;
  for (const VelketModel& m : models) {
    // The second product id leads to the same entry, so callers cannot tell from the result which
    // id matched.
    if (product_id == m.second_product_id) return &m;
    for (uint16_t p : m.product_ids) {
      if (p == product_id) return &m;
    }
  }
  return nullptr;
}

// Two 12-bit pixels fill three bytes; multiplying before halving keeps it exact: 3840 × 512 × 3 /
// 2 = 2,949,120.
uint64_t frame_bytes(const VelketModel& model) { return model.row_pixels * model.capture_rows * 3 / 2; }

}  // namespace ostrel::scanners
