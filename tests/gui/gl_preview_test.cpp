// The film preview's programs drawn into an off-screen buffer under a
// virtual X server and read back, against the CPU render of the same
// conversion (the levels path and the Legacy path of the pixel renderer)
// and values that follow from the conversion's definition.
#include "gui/platform/gl_preview.h"
#include "frame_processor/frame_render.h"
#include "gui/export/export_start.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_work.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/roll/preview_params.h"
#include "legacy_roll.h"
#include "tile_arrivals.h"

#include "legacy/pixel_render_fast.h"
#include "legacy/pixel_render_reference.h"
#include "legacy/render_tables.h"
#include "legacy/tables/loader.h"
#include "support/log_capture.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

namespace ostrel::gui {
namespace {

using legacy::PreviewParams;
using Pixels = std::vector<std::array<int, 4>>;

// A ramp of densities and colours with black texels; defined below.
std::vector<uint8_t> legacy_row();

class GlPreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr || !glfwInit()) return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "gl preview test", nullptr, nullptr);
    if (window_ != nullptr) glfwMakeContextCurrent(window_);
  }
  static void TearDownTestSuite() {
    if (window_ != nullptr) glfwDestroyWindow(window_);
    window_ = nullptr;
  }
  void SetUp() override {
    if (window_ == nullptr) GTEST_SKIP() << "no display with OpenGL 3.1";
    glfwMakeContextCurrent(window_);
  }

  // Draws a width x height texture into a buffer of the same size (so each
  // pixel samples one texel's centre) and reads it back, top row first.
  Pixels draw(int width, int height, const std::vector<uint8_t>& rgba, const PreviewParams& params,
              bool gamma_encoded = false, const TexCorners& corners = rect_corners(0, 0, 1, 1)) {
    auto textures = TextureRegistry::create();
    const TextureHandle texture = textures->queue_upload("test", RgbaImage{width, height, rgba});
    textures->apply_pending(true);
    const auto gl = textures->gl_name(texture);
    EXPECT_TRUE(gl.has_value());
    auto preview = build_gl_preview();
    EXPECT_TRUE(preview.ok()) << preview.error().message;
    // The drawing below needs both: without them the test ends here.
    if (!gl || !preview.ok()) throw std::runtime_error("no texture or no preview program to draw with");
    return read_back(width, height, [&] { draw_gl_preview(preview.value(), *gl, gamma_encoded, corners, params); });
  }

 public:
  // Runs `paint` into a width x height buffer and reads it back, top row
  // first.
  static Pixels read_back(int width, int height, const std::function<void()>& paint) {
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    paint();
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colour);
    Pixels pixels;
    for (int y = height - 1; y >= 0; --y) {  // GL rows run bottom to top
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
        pixels.push_back({p[0], p[1], p[2], p[3]});
      }
    }
    return pixels;
  }

 protected:
  // The Legacy look of the ramp row drawn by the program against the CPU
  // renderer: within one level in every channel, the alpha kept.
  void expect_legacy_parity(const std::string& what, const PreviewParams& p) {
    const legacy::LegacyTables* tables = legacy::shared_legacy_tables();
    ASSERT_NE(tables, nullptr);
    const std::vector<uint8_t> row = legacy_row();
    const int width = static_cast<int>(row.size() / 4);
    const Pixels got = draw(width, 1, row, p);
    for (int i = 0; i < width; ++i) {
      const uint8_t* texel = &row[static_cast<size_t>(i) * 4];
      const legacy::Rgb want =
          legacy::render_pixel(tables, p, {texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f}, false);
      for (int k = 0; k < 3; ++k) {
        ASSERT_NEAR(got[i][k], want[k] * 255.0, 1.0)
            << what << ": texel " << i << " channel " << k << " (" << int(texel[0]) << "," << int(texel[1]) << ","
            << int(texel[2]) << ")";
      }
      ASSERT_EQ(got[i][3], texel[3]) << what << ": the texture's alpha";
    }
  }

  static GLFWwindow* window_;
};
GLFWwindow* GlPreviewTest::window_ = nullptr;

// One row of 256 texels covering every byte in each channel, alpha 200.
std::vector<uint8_t> test_row() {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 256; ++i) {
    rgba.insert(rgba.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7 + 40) % 256),
                             static_cast<uint8_t>(255 - i), 200});
  }
  return rgba;
}

// The CPU render of the same conversion, in display bytes (not rounded).
std::array<double, 3> cpu_render(const PreviewParams& p, const uint8_t* texel, bool gamma_encoded) {
  legacy::Rgb in;
  for (int c = 0; c < 3; ++c) {
    const float v = static_cast<float>(texel[c]) / 255.0f;
    in[c] = gamma_encoded ? std::pow(v, 2.2f) : v;
  }
  const legacy::Rgb out = legacy::levels_render(p, in, p.invert && (p.process == 1 || p.process == 3));
  return {out[0] * 255.0, out[1] * 255.0, out[2] * 255.0};
}

PreviewParams negative(uint8_t process) {
  PreviewParams p;
  p.invert = true;
  p.process = process;
  p.black = {0.08f, 0.1f, 0.12f};
  p.white = {0.9f, 0.85f, 0.8f};
  return p;
}

TEST_F(GlPreviewTest, MatchesTheCpuRenderWithinOneLevel) {
  struct Case {
    const char* what;
    std::function<void(PreviewParams&)> set;
    bool gamma_encoded = false;
  };
  const Case cases[] = {
      {"unconverted, neutral", [](PreviewParams& p) { p.invert = false; }},
      {"unconverted with levels and correction",
       [](PreviewParams& p) {
         p.invert = false;
         p.master_black = 0.1f;
         p.master_gamma = 1.4f;
         p.white = {0.9f, 0.8f, 1.0f};
         p.correction = {2, -3, 1};
         p.correction_offset = 4;
       }},
      {"colour negative", [](PreviewParams& p) { p = negative(0); }},
      {"coupled negative with crossover and correction",
       [](PreviewParams& p) {
         p = negative(0);
         p.coupling = 0.5f;
         p.crossover = {0.2f, -0.1f, 0.05f};
         p.correction = {3, 0, -2};
         p.correction_offset = -1;
         p.gamma = {1.1f, 0.9f, 1.0f};
         p.contrast = 1.3f;
       }},
      {"black-and-white negative", [](PreviewParams& p) { p = negative(1); }},
      {"slide", [](PreviewParams& p) { p = negative(2); }},
      {"slide with contrast and crossover",
       [](PreviewParams& p) {
         p = negative(2);
         p.contrast = 1.6f;
         p.crossover = {0.3f, 0.3f, 0.3f};
         p.master_white = 0.9f;
       }},
      {"black-and-white slide", [](PreviewParams& p) { p = negative(3); }},
      {"display-encoded texture on a Legacy record",
       [](PreviewParams& p) {
         p.invert = false;
         p.legacy.hd_on = 0;
       },
       true},
      {"display-encoded slide", [](PreviewParams& p) { p = negative(2); }, true},
  };
  const std::vector<uint8_t> row = test_row();
  for (const Case& c : cases) {
    PreviewParams p;
    c.set(p);
    const Pixels got = draw(256, 1, row, p, c.gamma_encoded);
    for (int i = 0; i < 256; ++i) {
      const auto want = cpu_render(p, &row[static_cast<size_t>(i) * 4], c.gamma_encoded);
      for (int k = 0; k < 3; ++k) {
        const double diff = std::abs(got[i][k] - want[k]);
        ASSERT_LE(diff, 1.0) << c.what << ": texel " << i << " channel " << k << " GPU " << got[i][k] << " CPU "
                             << want[k];
      }
      ASSERT_EQ(got[i][3], 200) << c.what << ": the texture's alpha";
    }
  }
}

TEST_F(GlPreviewTest, ConversionsThatFollowFromTheirDefinition) {
  const std::vector<uint8_t> row = test_row();

  PreviewParams neutral;
  neutral.invert = false;
  const Pixels same = draw(256, 1, row, neutral);
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(same[i][k], row[static_cast<size_t>(i) * 4 + k], 1) << i;

  // Display-encoded texels are raised to 2.2 and not encoded again.
  const Pixels raised = draw(256, 1, row, neutral, true);
  for (int i = 0; i < 256; ++i) {
    ASSERT_NEAR(raised[i][0], 255.0 * std::pow(i / 255.0, 2.2), 1.0) << i;
  }

  for (uint8_t process : {1, 3}) {
    const Pixels grey = draw(256, 1, row, negative(process));
    for (int i = 0; i < 256; ++i) {
      ASSERT_NEAR(grey[i][0], grey[i][1], 1) << "process " << int(process) << " texel " << i;
      ASSERT_NEAR(grey[i][1], grey[i][2], 1) << "process " << int(process) << " texel " << i;
    }
  }

  // A slide at contrast 1 with neutral levels is its own display encoding.
  PreviewParams slide;
  slide.process = 2;
  const Pixels encoded = draw(256, 1, row, slide);
  for (int i = 0; i < 256; ++i) ASSERT_NEAR(encoded[i][0], 255.0 * std::pow(i / 255.0, 1 / 2.2), 1.0) << i;
  // Any other contrast bends the tones about 18% grey.
  slide.contrast = 1.5f;
  const Pixels bent = draw(256, 1, row, slide);
  EXPECT_LT(bent[10][0], encoded[10][0] - 5) << "shadows go darker";
  EXPECT_GT(bent[230][0], encoded[230][0] + 5) << "highlights go lighter";
}

TEST_F(GlPreviewTest, ANegativeDenserThanItsBlackPointIsNotClamped) {
  PreviewParams p = negative(0);
  p.black = {0.5f, 0.5f, 0.5f};
  p.white = {1.0f, 1.0f, 1.0f};
  // Texels 100, 115 and 124 lie below the black point (127.5); 128 at it.
  // Clamped, all four would print alike.
  std::vector<uint8_t> rgba;
  for (int v : {100, 115, 124, 128}) rgba.insert(rgba.end(), {uint8_t(v), uint8_t(v), uint8_t(v), 255});
  const Pixels got = draw(4, 1, rgba, p);
  EXPECT_GT(got[0][0], got[1][0]);
  EXPECT_GT(got[1][0], got[2][0]) << "below the black point the shoulder still rises";
  EXPECT_GT(got[2][0], got[3][0]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i][0], cpu_render(p, &rgba[static_cast<size_t>(i) * 4], false)[0], 1.0) << i;
  }
}

TEST_F(GlPreviewTest, TheUnitRectangleDrawsUpright) {
  // Row 0 red, row 1 blue; left column bright, right column dark.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 100, 0, 0, 255, 0, 0, 255, 255, 0, 0, 100, 255};
  PreviewParams p;
  p.invert = false;
  const Pixels upright = draw(2, 2, rgba, p);
  EXPECT_EQ(upright[0], (std::array<int, 4>{255, 0, 0, 255})) << "the first row at the top";
  EXPECT_EQ(upright[1], (std::array<int, 4>{100, 0, 0, 255}));
  EXPECT_EQ(upright[2], (std::array<int, 4>{0, 0, 255, 255}));
  // Corners permuted: turned upside down.
  const TexCorners flipped = {{{0, 1}, {0, 0}, {1, 1}, {1, 0}}};
  const Pixels turned = draw(2, 2, rgba, p, false, flipped);
  EXPECT_EQ(turned[0], (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(turned[3], (std::array<int, 4>{100, 0, 0, 255}));
}

TEST_F(GlPreviewTest, AShaderThatFailsIsLoggedOnceAndDrawsNothing) {
  auto broken = build_gl_preview_from(preview_vertex_source(), "#version 140\nvoid main() { undefined_name; }\n");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message.find("fragment shader did not compile: "), std::string::npos);
  EXPECT_GT(broken.error().message.size(), std::string("the preview's fragment shader did not compile: ").size())
      << "with the driver's info log";

  ostrel::testing::LogCapture log;
  auto textures = TextureRegistry::create();
  const TextureHandle texture = textures->queue_upload("t", RgbaImage{1, 1, {1, 2, 3, 255}});
  textures->apply_pending(true);
  auto repaint = std::make_shared<RepaintState>();
  const Painter painter{textures.get(), RepaintHandle(repaint)};
  PreviewPaint record;
  record.texture = texture;
  record.slot = new_gl_preview_slot();
  record.slot->fragment_source = "#version 140\nout vec4 c; void main() { c = vec4(nope); }\n";
  gl_preview_paint_callback(record, painter);
  gl_preview_paint_callback(record, painter);
  EXPECT_TRUE(gl_preview_failed(record.slot));
  const auto lines = log.matching("[viewer] the film preview cannot be drawn");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("did not compile"), std::string::npos) << lines[0];
  EXPECT_EQ(repaint->requests(), 1u) << "the view is drawn again, with the plain texture";

  // A slot that builds: filled once and kept.
  PreviewPaint good = record;
  good.slot = new_gl_preview_slot();
  gl_preview_paint_callback(good, painter);
  ASSERT_TRUE(good.slot->preview.has_value());
  const uint32_t program = good.slot->preview->levels_program;
  gl_preview_paint_callback(good, painter);
  EXPECT_EQ(good.slot->preview->levels_program, program);
  // Released with the last viewer that holds the slot.
  GlPreviewSlot held = good.slot;
  GlPreviewSlot other = good.slot;
  release_gl_preview(other);
  EXPECT_TRUE(glIsProgram(program)) << "another viewer still holds the slot";
  good.slot.reset();
  release_gl_preview(held);
  EXPECT_FALSE(glIsProgram(program));
  // A texture the painter does not hold draws nothing and builds nothing.
  PreviewPaint missing = good;
  missing.slot = new_gl_preview_slot();
  missing.texture = TextureHandle{};
  gl_preview_paint_callback(missing, painter);
  EXPECT_FALSE(missing.slot->preview.has_value());
}

// A grey ramp and colour patches: densities the Legacy steps spread over
// their whole range, and black texels.
std::vector<uint8_t> legacy_row() {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 256; ++i) {
    rgba.insert(rgba.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>((i * 3 + 17) % 256),
                             static_cast<uint8_t>((i * 11 + 90) % 256), 180});
  }
  rgba.insert(rgba.end(), {0, 0, 0, 255});
  return rgba;
}

TEST_F(GlPreviewTest, TheLegacyLookMatchesTheCpuRenderer) {
  const legacy::LegacyTables* tables = legacy::shared_legacy_tables();
  ASSERT_NE(tables, nullptr) << "the built-in tables load";
  struct Case {
    const char* what;
    std::function<void(PreviewParams&)> set;
  };
  const Case cases[] = {
      {"hd curve on", [](PreviewParams&) {}},
      {"hd curve off", [](PreviewParams& p) { p.legacy.hd_on = 0; }},
      {"hd curve read unshifted", [](PreviewParams& p) { p.legacy.hd_shift = 0; }},
      {"another gradation set", [](PreviewParams& p) { p.legacy.grad = 3; }},
      {"a grad past the last set", [](PreviewParams& p) { p.legacy.grad = 9; }},
      {"soft contrast and warm keys",
       [](PreviewParams& p) {
         p.legacy.gk = 700;
         p.legacy.keys = {-40, 10, 25};
       }},
  };
  const std::vector<uint8_t> row = legacy_row();
  const int width = static_cast<int>(row.size() / 4);
  for (const Case& c : cases) {
    PreviewParams p = legacy::testing::legacy_frame();
    c.set(p);
    expect_legacy_parity(c.what, p);
  }

  // Contrast 0 puts every channel at the aim, whatever the frame.
  PreviewParams flat = legacy::testing::legacy_frame();
  flat.legacy.gk = 0;
  const Pixels same = draw(width, 1, row, flat);
  for (int i = 1; i < width; ++i) ASSERT_EQ(same[i], (std::array<int, 4>{same[0][0], same[0][1], same[0][2],
                                                                          row[static_cast<size_t>(i) * 4 + 3]}))
      << i;
}

TEST_F(GlPreviewTest, TheLegacyLookOfAnAnalysedRollMatchesTheCpuRenderer) {
  // A synthetic roll switched to the Legacy conversion and analysed: every
  // frame's own decisions, with and without a Finetune correction.
  RollSession roll = gui::testing::open_legacy_roll_copy(3840);
  roll.roll_method = ColourMethod::legacy;
  roll.session.legacy = gui::testing::analyse_roll(roll);
  ASSERT_EQ(roll.session.legacy->frames.size(), roll.frames.size());
  for (const pipeline::FrameSpan& f : roll.frames) {
    for (const Correction& c : {Correction{}, Correction{1.5f, -0.5f, 0.8f, 3.0f, 1.3f}}) {
      roll.frame_corrections[f.number] = c;
      const PreviewParams p = frame_preview_params(roll, f.number);
      ASSERT_NE(p.legacy.hd_on, legacy::hd_no_legacy) << "frame " << f.number;
      expect_legacy_parity(fmt::format("frame {} density {}", f.number, c.d), p);
    }
  }
}

TEST_F(GlPreviewTest, TexturesTheLegacyLookDoesNotTakeUseTheLevelsProgram) {
  const std::vector<uint8_t> row = test_row();
  // A frame without Legacy decisions, and a display-encoded texture of a
  // frame with them: both drawn by the levels conversion.
  PreviewParams plain = negative(0);
  PreviewParams encoded = negative(0);
  encoded.legacy = legacy::testing::legacy_frame().legacy;
  for (const auto& [p, gamma_encoded] : {std::pair{plain, false}, std::pair{encoded, true}}) {
    const Pixels got = draw(256, 1, row, p, gamma_encoded);
    for (int i = 0; i < 256; ++i) {
      const auto want = cpu_render(p, &row[static_cast<size_t>(i) * 4], gamma_encoded);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[i][k], want[k], 1.0) << "texel " << i << " channel " << k;
    }
  }
}

TEST_F(GlPreviewTest, ALegacyLookThatFailsFallsBackToTheLevelsProgram) {
  ostrel::testing::LogCapture log;
  auto textures = TextureRegistry::create();
  const TextureHandle texture = textures->queue_upload("t", RgbaImage{1, 1, {1, 2, 3, 255}});
  textures->apply_pending(true);
  auto repaint = std::make_shared<RepaintState>();
  const Painter painter{textures.get(), RepaintHandle(repaint)};
  PreviewPaint record;
  record.texture = texture;
  record.params = legacy::testing::legacy_frame();
  record.slot = new_gl_preview_slot();
  record.slot->legacy_fragment_source = "#version 140\nout vec4 c; void main() { c = vec4(nope); }\n";
  gl_preview_paint_callback(record, painter);
  ASSERT_TRUE(record.slot->preview.has_value()) << "the levels program is built";
  EXPECT_EQ(record.slot->preview->legacy_look.program, 0u);
  EXPECT_FALSE(gl_preview_failed(record.slot));
  const auto lines = log.matching("[viewer] the Legacy look cannot be drawn, showing the levels conversion");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("did not compile"), std::string::npos) << lines[0];

  // With the real source the slot carries both programs.
  PreviewPaint good = record;
  good.slot = new_gl_preview_slot();
  gl_preview_paint_callback(good, painter);
  ASSERT_TRUE(good.slot->preview.has_value());
  EXPECT_NE(good.slot->preview->legacy_look.program, 0u);
  const uint32_t program = good.slot->preview->legacy_look.program;
  release_gl_preview(good.slot);
  EXPECT_FALSE(glIsProgram(program)) << "released with the slot";
}

// The tiles of a frame as the views show them: read by the viewer's tile
// threads, uploaded by the pump, drawn by the paint callback with the
// frame's own Legacy decisions, one tile at a time at one screen pixel a
// scan pixel. Against each the CPU render of the 16-bit samples the scan
// file holds, so that anything the screen's path loses on the way (bits of
// the samples, a texture format) shows.
struct TileParity {
  int worst = 0;              // the largest difference, in levels
  double off_by_more = 0.0;   // the share of samples more than one level off
  std::string where;          // the worst sample
};

TileParity screen_against_cpu(RollSession& roll, const legacy::LegacyTables& tables) {
  gui::testing::TileArrivals arrivals;
  auto textures = TextureRegistry::create();
  auto made =
      create_tile_viewer(TileViewerInputs{*roll.scan, roll.roll_length, false, std::nullopt, arrivals.repaint()});
  if (!made.ok()) throw std::runtime_error(made.error().message);
  TileViewer& viewer = *made.value();
  const pipeline::ScanLayout& layout = *roll.scan->layout;
  const auto rows = static_cast<uint32_t>(layout.levels[0].tile_rows);
  const Painter painter{textures.get(), arrivals.repaint()};
  constexpr int side = static_cast<int>(pipeline::TILE_SIZE);

  TileParity parity;
  uint64_t samples = 0, off = 0;
  for (const pipeline::FrameSpan& f : roll.frames) {
    const PreviewParams params = frame_preview_params(roll, f.number);
    if (params.legacy.hd_on == legacy::hd_no_legacy) throw std::runtime_error("a frame without Legacy decisions");
    const legacy::PixelRenderer cpu(params, &tables);
    // The tile columns inside the frame's window.
    for (uint32_t c = (f.x_start + side - 1) / side; (c + 1) * side <= f.x_end; ++c) {
      for (uint32_t r = 0; r < rows; ++r) {
        const TileKey key{0, c, r};
        request_tile_load(*viewer.queue, key);
        if (!arrivals.pump_until_cached(viewer, *textures, key)) throw std::runtime_error("a tile never arrived");
        textures->apply_pending(true);
        PreviewPaint record{{0, 0, side, side}, *viewer.texture_cache.find(key), params, viewer.gl_preview_slot,
                            rect_corners(0, 0, 1, 1), viewer.tiles_gamma_encoded, nullptr};
        const Pixels shown = GlPreviewTest::read_back(side, side, [&] { gl_preview_paint_callback(record, painter); });

        std::vector<uint16_t> scan(pipeline::TILE_SAMPLES);
        const auto read = pipeline::pread_full(roll.scan->fd->get(), scan.data(), pipeline::TILE_BYTES,
                                               layout.tile_offset(0, c, r));
        if (!read.ok() || read.value() != pipeline::TILE_BYTES) throw std::runtime_error("the tile cannot be read");
        for (size_t i = 0; i < size_t{side} * side; ++i) {
          const legacy::Rgb want = cpu.render16(scan[3 * i], scan[3 * i + 1], scan[3 * i + 2], false);
          for (int k = 0; k < 3; ++k) {
            const int diff = static_cast<int>(std::lround(std::abs(shown[i][k] - want[k] * 255.0)));
            ++samples;
            if (diff > 1) ++off;
            if (diff > parity.worst) {
              parity.worst = diff;
              parity.where = fmt::format("frame {} tile {} pixel {} channel {}: sample {} shown {} CPU {:.1f}",
                                         f.number, tile_texture_name(key), i, k, scan[3 * i + k], shown[i][k],
                                         want[k] * 255.0);
            }
          }
        }
      }
    }
  }
  if (samples == 0) throw std::runtime_error("no tile lies inside a frame");
  parity.off_by_more = static_cast<double>(off) / static_cast<double>(samples);
  return parity;
}

TEST_F(GlPreviewTest, TheScreenShowsTheLegacyLookOfTheScanItself) {
  const legacy::LegacyTables* tables = legacy::shared_legacy_tables();
  ASSERT_NE(tables, nullptr);
  struct Case {
    const char* what;
    ostrel::testing::TestRollOptions options;
  };
  ostrel::testing::TestRollOptions matched = gui::testing::dense_base_roll_options();
  matched.name = "gui-matched-base";
  matched.base = {224.0f, 216.0f, 208.0f};
  const Case cases[] = {
      {"a base that matches its Zero", matched},
      {"a base denser than its Zero", gui::testing::dense_base_roll_options()},
  };
  for (const Case& c : cases) {
    RollSession roll = gui::testing::open_legacy_roll_copy(c.options);
    roll.roll_method = ColourMethod::legacy;
    roll.session.legacy = gui::testing::analyse_roll(roll);
    ASSERT_EQ(roll.session.legacy->frames.size(), roll.frames.size()) << c.what;
    const TileParity p = screen_against_cpu(roll, *tables);
    std::printf("%s: at most %d levels off, %.2f %% of samples more than one\n", c.what, p.worst,
                100.0 * p.off_by_more);
    EXPECT_LE(p.worst, 2) << c.what << ": " << p.where;
  }
}

// The focus view's picture of a frame at half size, as the view draws it
// (the frame processor's render for the view, its texture and the paint
// callback with the frame's own parameters), against the 16-bit TIFF the
// export writes of the same frame at the same size, pixel by pixel. On a
// film whose base departs from its Zero channel by channel the dense
// negative lies low on the linear scale, where a preview that loses bits
// before its logarithm departs most from the file.
struct FocusAgainstFile {
  int worst = 0;
  double mean = 0.0;
  std::string where;
};

FocusAgainstFile focus_against_export(RollSession& roll, const std::filesystem::path& out_dir) {
  auto textures = TextureRegistry::create();
  const pipeline::FrameSpan& frame = roll.frames.front();
  constexpr uint64_t half = 1;

  // What the focus view shows.
  frame_processor::DetectorSlot detector([]() -> Result<defects::OrientationDetector> {
    return fail("no orientation model in this test");
  });
  const frame_processor::FrameRenderRequest request = focus_render_request(roll, frame, half, 0);
  auto rendered = frame_processor::render_frame_request(request, *roll.scan, roll.roll_length->load(), detector);
  if (!rendered.ok()) throw std::runtime_error(rendered.error().message);
  roll.opened_frame = frame.number;
  focus_work(roll).pending_focus_render = FocusRenderKey{frame.number, half, 0};
  take_focus_render(roll, *textures, rendered.value());
  if (!focus_work(roll).opened_frame_image) throw std::runtime_error("the focus view did not take its picture");
  textures->apply_pending(true);
  const FocusImage& image = *focus_work(roll).opened_frame_image;
  const PreviewParams params = frame_preview_params(roll, frame.number);
  if (params.legacy.hd_on == legacy::hd_no_legacy) throw std::runtime_error("a frame without Legacy decisions");
  PreviewPaint record{{0, 0, static_cast<float>(image.width), static_cast<float>(image.height)},
                      image.texture,
                      params,
                      new_gl_preview_slot(),
                      rect_corners(0, 0, 1, 1),
                      image.gamma,
                      nullptr};
  const Painter painter{textures.get(), RepaintHandle()};
  const Pixels shown =
      GlPreviewTest::read_back(image.width, image.height, [&] { gl_preview_paint_callback(record, painter); });

  // What the export writes.
  roll.out_dir = out_dir.string();
  roll.format = library::ExportFormat::tiff;
  roll.resolution = library::ExportResolution::half;
  (void)start_export(roll, {0}, RepaintHandle(), false);
  while (roll.export_job) {
    take_export_messages(roll);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (roll.export_error) throw std::runtime_error(*roll.export_error);
  std::optional<std::filesystem::path> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out_dir))
    if (e.path().extension() == ".tiff") written = e.path();
  if (!written) throw std::runtime_error("the export wrote no TIFF");
  const cv::Mat file = cv::imread(written->string(), cv::IMREAD_UNCHANGED);
  if (file.type() != CV_16UC3) throw std::runtime_error("the TIFF is not 16-bit RGB");
  if (file.cols != image.width || file.rows != image.height)
    throw std::runtime_error(fmt::format("the file is {}×{}, the focus view {}×{}", file.cols, file.rows, image.width,
                                         image.height));

  FocusAgainstFile out;
  double sum = 0.0;
  for (int y = 0; y < file.rows; ++y) {
    for (int x = 0; x < file.cols; ++x) {
      const cv::Vec3w f = file.at<cv::Vec3w>(y, x);  // B, G, R
      const auto& s = shown[static_cast<size_t>(y) * file.cols + x];
      for (int k = 0; k < 3; ++k) {
        const double level = f[2 - k] / 257.0;
        const double diff = std::abs(s[k] - level);
        sum += diff;
        const int d = static_cast<int>(std::lround(diff));
        if (d > out.worst) {
          out.worst = d;
          out.where = fmt::format("pixel ({}, {}) channel {}: shown {}, file {:.1f}", x, y, k, s[k], level);
        }
      }
    }
  }
  out.mean = sum / (3.0 * file.cols * file.rows);
  return out;
}

TEST_F(GlPreviewTest, TheFocusViewShowsTheExportedFileOnAnyFilmBase) {
  struct Case {
    const char* what;
    std::array<float, 3> base;
    float zero;  // the film's Zero, 0..255
  };
  // The film-base check reads base / Zero channel by channel.
  const Case cases[] = {
      {"a base that matches its Zero (104 %, 100 %, 96 %)", {224.0f, 216.0f, 208.0f}, 216.0f},
      {"a base off its Zero (180 %, 100 %, 50 %)", {216.0f, 120.0f, 60.0f}, 120.0f},
      {"a base off its Zero (60 %, 100 %, 170 %)", {84.0f, 140.0f, 238.0f}, 140.0f},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ostrel::testing::TestRollOptions options = gui::testing::dense_base_roll_options();
    options.name = fmt::format("gui-focus-base-{}", k);
    options.patches = true;  // flat grey steps and colour patches
    options.base = c.base;
    options.base_level = c.zero / 255.0f + new_scan_pedestal;
    RollSession roll = gui::testing::open_legacy_roll_copy(options);
    roll.roll_method = ColourMethod::legacy;
    roll.session.legacy = gui::testing::analyse_roll(roll);
    ASSERT_EQ(roll.session.legacy->frames.size(), roll.frames.size());
    const std::filesystem::path out_dir =
        std::filesystem::path(OSTREL_TEST_OUT) / "focus-against-export" / std::to_string(k++);
    std::filesystem::remove_all(out_dir);
    const FocusAgainstFile got = focus_against_export(roll, out_dir);
    std::printf("%s: %.2f levels off on average, at most %d\n", c.what, got.mean, got.worst);
    EXPECT_LE(got.worst, 2) << got.where;
    std::filesystem::remove_all(out_dir);
  }
}

}  // namespace
}  // namespace ostrel::gui
