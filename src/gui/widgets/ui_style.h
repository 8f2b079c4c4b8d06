// The window's look: the dark style with the program's radii and fills, and
// the fonts (DejaVu Sans, Sans Bold and Sans Mono, embedded in the program)
// baked at every size the screens use.
#pragma once

struct ImFont;
struct ImFontAtlas;

namespace ostrel::gui {

enum class FontFace { regular, bold, mono };

// Sets the style of the current ImGui context.
void apply_look();

// Adds the embedded fonts to the current context's atlas and builds it,
// with the Scan tab's "⏺" painted in; regular 13 becomes the default.
void load_fonts(float content_scale = 1.0f);

// The same into an atlas of no context: it uses no ImGui context, so it may
// run on another thread while none exists.
void bake_fonts(ImFontAtlas& atlas, float content_scale);

// The font of that face at the nearest baked size (points), or the default
// font when none were loaded.
ImFont* font(FontFace face, float points);

// Text styles of the screens.
inline constexpr float body_points = 13.0f;
inline constexpr float heading_points = 18.0f;
inline constexpr float small_points = 10.0f;
inline constexpr float mono_points = 12.0f;

}  // namespace ostrel::gui
