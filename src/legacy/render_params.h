// The render parameters of one frame: the Legacy decisions as the pixel
// renderer reads them, then the levels fields. The same values drive the
// processor render and the preview shaders' uniforms.
#pragma once

#include <array>
#include <cstdint>

namespace ostrel {
struct Correction;
struct FrameDecisions;
struct RollDecisions;
}  // namespace ostrel

namespace ostrel::legacy {

struct LegacyTables;

using Rgb = std::array<float, 3>;

// hd_on: 0 the hd curve off, 1 on, 2 the frame has no Legacy decisions.
inline constexpr uint8_t hd_no_legacy = 2;

struct LegacyRenderParams {
  Rgb ref{};    // reference level per channel, 0..1
  Rgb off{};    // density-code offset
  Rgb gains{};  // Q10
  Rgb slope{};  // Q10
  Rgb goff{};   // offset after the slope
  Rgb v{};      // balance term
  float a0 = 0;
  float gk = 1000;  // contrast in thousandths
  float aim = 0;    // the level contrast pivots about, 0..1023
  Rgb keys{};       // key offset in code units
  int32_t hd_shift = 0;
  uint8_t grad = 0;  // gradation row of the standard curves
  uint8_t hd_on = hd_no_legacy;
  friend bool operator==(const LegacyRenderParams&, const LegacyRenderParams&) = default;
};

// Process codes: 0 and 1 negative film, 2 and 3 positive; 1 and 3 black
// and white.
struct PreviewParams {
  LegacyRenderParams legacy;
  float master_black = 0;  // levels on the 0..1 scale
  float master_white = 1;
  float master_gamma = 1;
  Rgb black{0, 0, 0};
  Rgb white{1, 1, 1};
  Rgb gamma{1, 1, 1};
  float coupling = 0;
  Rgb crossover{};
  Rgb correction{};  // c, m, y of the frame's correction
  float correction_offset = 0;  // its d
  float contrast = 1;
  uint8_t process = 0;
  bool invert = true;
  // Every levels field; the Legacy half only when neither record is on the
  // plain levels conversion (hd_on 2). Defined in preview_params.cpp.
  friend bool operator==(const PreviewParams&, const PreviewParams&);
};

// keys[i] = trunc(-(w1[i] * k_i + w2[i] * d) * scale[0] / scale[1]) in
// double, saturated to 32 bits, for (k_0, k_1, k_2) = (c, m, y); zero
// without tables.
Rgb correction_keys(const Correction& correction, const LegacyTables* tables);

// The Legacy part of a frame's parameters: from the roll's and the frame's
// decisions and the frame's correction; hd_on 2 when the frame has none.
LegacyRenderParams legacy_render_params(const RollDecisions& roll, const FrameDecisions* frame,
                                        const Correction& correction, const LegacyTables* tables);

}  // namespace ostrel::legacy
