#include "gui/widgets/ui_style.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" const unsigned char ostrel_font_sans[];
extern "C" const unsigned char ostrel_font_sans_end[];
extern "C" const unsigned char ostrel_font_sans_bold[];
extern "C" const unsigned char ostrel_font_sans_bold_end[];
extern "C" const unsigned char ostrel_font_mono[];
extern "C" const unsigned char ostrel_font_mono_end[];

namespace ostrel::gui {
namespace {

// Every size any screen uses; ImGui 1.86 cannot scale one font per widget.
constexpr std::array<float, 9> baked_points = {10, 11, 12, 13, 14, 15, 16, 18, 22};

// Latin-1 and the general punctuation whole, since names and notes the
// photographer types may hold any of it; of the arrows, maths, shapes,
// symbols and dingbats only the signs the screens' own texts use. Baking
// those blocks whole, some 900 glyphs at each of the 27 sizes, was most of
// the time the window took to show its first frame.
const ImWchar glyph_ranges[] = {
    0x0020, 0x00FF,                  // Latin-1
    0x2010, 0x2027, 0x2030, 0x205E,  // dashes, quotes, bullets, "…", primes
    0x2190, 0x2195, 0x21BA, 0x21BB,  // ← ↑ → ↓ ↔ ↕, ↺ ↻
    0x2212, 0x2213, 0x2248, 0x2248,  // − ∓ ≈
    0x2260, 0x2260, 0x2264, 0x2265,  // ≠ ≤ ≥
    0x2299, 0x2299,                  // ⊙
    0x25B6, 0x25B6, 0x25C0, 0x25C0,  // ▶ ◀
    0x2699, 0x2699, 0x26A0, 0x26A0,  // ⚙ ⚠
    0x2713, 0x2713, 0x2717, 0x2717,  // ✓ ✗
    0x2B06, 0x2B06,                  // ⬆
    0,
};

// No installed font has the record sign; it is a filled circle.
constexpr ImWchar record_sign = 0x23FA;

const char* face_name(FontFace face) {
  switch (face) {
    case FontFace::regular: return "sans";
    case FontFace::bold: return "sans-bold";
    case FontFace::mono: return "mono";
  }
  return "sans";
}

// Fonts are found again by the name they were baked under ("sans 13"), so
// nothing outlives the context that owns the atlas.
std::string baked_name(FontFace face, float points) { return fmt::format("{} {}", face_name(face), points); }

struct EmbeddedFont {
  const unsigned char* begin;
  const unsigned char* end;
};
EmbeddedFont embedded(FontFace face) {
  switch (face) {
    case FontFace::regular: return {ostrel_font_sans, ostrel_font_sans_end};
    case FontFace::bold: return {ostrel_font_sans_bold, ostrel_font_sans_bold_end};
    case FontFace::mono: return {ostrel_font_mono, ostrel_font_mono_end};
  }
  return {ostrel_font_sans, ostrel_font_sans_end};
}

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

}  // namespace

void apply_look() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.FrameRounding = style.GrabRounding = style.TabRounding = style.ChildRounding = 8.0f;
  style.WindowRounding = 14.0f;
  style.PopupRounding = 7.0f;
  style.Colors[ImGuiCol_WindowBg] = style.Colors[ImGuiCol_ChildBg] = rgb(27, 27, 27);
  style.Colors[ImGuiCol_FrameBg] = style.Colors[ImGuiCol_ScrollbarBg] = rgb(31, 31, 31);
  // Pop-ups, drop-down lists, hover texts and dialogs are opaque: the
  // screen's text under them must not show through.
  style.Colors[ImGuiCol_PopupBg] = rgb(22, 22, 22);
}

void load_fonts(float content_scale) { bake_fonts(*ImGui::GetIO().Fonts, content_scale); }

void bake_fonts(ImFontAtlas& atlas_to_fill, float content_scale) {
  ImFontAtlas* atlas = &atlas_to_fill;
  atlas->Clear();
  struct Pending {
    int rect;
    ImFont* font;
  };
  std::vector<Pending> circles;
  auto add = [&](FontFace face, size_t size_index) {
    const EmbeddedFont data = embedded(face);
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
    std::snprintf(config.Name, sizeof config.Name, "%s", baked_name(face, baked_points[size_index]).c_str());
    const float pixels = std::round(baked_points[size_index] * content_scale);
    ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.begin),
                                            static_cast<int>(data.end - data.begin), pixels, &config, glyph_ranges);
    if (face != FontFace::mono) {
      // A disc of about the height of a capital letter, on the text's base line.
      const int px = static_cast<int>(std::round(pixels * 0.72f));
      circles.push_back({atlas->AddCustomRectFontGlyph(f, record_sign, px, px, px + std::round(pixels * 0.2f),
                                                       ImVec2(0, std::round(pixels * 0.2f))),
                         f});
    }
  };
  // The body font first: the first font is ImGui's default.
  const size_t body_index = 3;
  add(FontFace::regular, body_index);
  for (FontFace face : {FontFace::regular, FontFace::bold, FontFace::mono}) {
    for (size_t i = 0; i < baked_points.size(); ++i) {
      if (!(face == FontFace::regular && i == body_index)) add(face, i);
    }
  }
  atlas->Build();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
  for (const Pending& p : circles) {
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(p.rect);
    const float radius = r->Width / 2.0f;
    for (int y = 0; y < r->Height; ++y) {
      for (int x = 0; x < r->Width; ++x) {
        // Coverage of the pixel by the circle, with a one-pixel soft edge.
        const float d = std::hypot(x + 0.5f - radius, y + 0.5f - radius);
        const float a = std::clamp(radius - d + 0.5f, 0.0f, 1.0f);
        pixels[(r->Y + y) * width + r->X + x] = static_cast<unsigned char>(a * 255.0f);
      }
    }
  }
}

ImFont* font(FontFace face, float points) {
  size_t best = 0;
  for (size_t i = 1; i < baked_points.size(); ++i) {
    if (std::fabs(baked_points[i] - points) < std::fabs(baked_points[best] - points)) best = i;
  }
  const std::string wanted = baked_name(face, baked_points[best]);
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts) {
    if (f->ConfigData != nullptr && wanted == f->ConfigData->Name) return f;
  }
  return ImGui::GetFont();
}

}  // namespace ostrel::gui
