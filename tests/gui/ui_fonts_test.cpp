// The baked fonts against the texts of the program: every sign a string or
// character literal in the sources holds has a glyph in the atlas, so that
// baking fewer glyphs never turns a word of a screen into "?".
#include "gui/widgets/ui_style.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace ostrel::gui {
namespace {

// The contents of the string and character literals of C++ source text
// (comments left out; raw strings are the shaders', plain ASCII).
std::string literal_text(const std::string& t) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    if (t.compare(i, 2, "//") == 0) {
      i = t.find('\n', i);
      if (i == std::string::npos) break;
    } else if (t.compare(i, 2, "/*") == 0) {
      i = t.find("*/", i);
      if (i == std::string::npos) break;
      i += 2;
    } else if (t[i] == '"' || t[i] == '\'') {
      const char quote = t[i++];
      while (i < t.size() && t[i] != quote && t[i] != '\n') {
        if (t[i] == '\\') ++i;
        else out.push_back(t[i]);
        ++i;
      }
      ++i;
      out.push_back(' ');
    } else {
      ++i;
    }
  }
  return out;
}

// The code points above Latin-1 in UTF-8 text.
void add_code_points(const std::string& text, std::set<uint32_t>& points) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    uint32_t c = length == 1 ? b : (b & (0x7F >> length));
    for (int k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (c > 0xFF) points.insert(c);
    i += static_cast<size_t>(length);
  }
}

TEST(Fonts, EverySignTheProgramsTextsUseIsBaked) {
  std::set<uint32_t> used;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(OSTREL_SOURCE_DIR) / "src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    add_code_points(literal_text(std::string(std::istreambuf_iterator<char>(in), {})), used);
  }
  ASSERT_TRUE(used.count(0x2026)) << "the sources were read: \"…\" is in many texts";

  ImGuiContext* context = ImGui::CreateContext();
  load_fonts(1.0f);
  for (FontFace face : {FontFace::regular, FontFace::bold}) {
    for (float points : {10.0f, 13.0f, 22.0f}) {
      ImFont* f = font(face, points);
      ASSERT_NE(f, nullptr);
      // Typed names and notes: Latin-1 and the general punctuation whole.
      for (uint32_t c : {0x00E9u, 0x00D7u, 0x2014u, 0x201Cu, 0x201Du}) {
        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << "U+" << std::hex << c;
      }
      for (uint32_t c : used) {
        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << "U+" << std::hex << c << " at " << std::dec << points << " points";
      }
    }
  }
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace ostrel::gui
