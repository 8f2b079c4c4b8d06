/*
 * Renders the Legacy look of the preview on the GPU. `build_legacy_look` links the program and
 * loads the tables into textures; `draw_legacy_look` binds them, sets the uniforms and draws. The
 * shader turns each pixel into a density against a reference, applies gains, slope and offsets,
 * then passes it through the optional HD curve, the curves of the chosen grad, the colour cube and
 * a last table per channel. A GL context must be current for building, drawing and releasing.
 */
#include "gui/platform/gl_legacy_look.h"

#include "gui/platform/gl_preview.h"
#include "legacy/tables/validation.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <vector>

namespace ostrel::gui {
namespace {

// Every table is read with texel fetches and interpolated by hand, never
// through the GPU's filtering, so that the result follows the CPU renderer.
constexpr std::string_view fragment_source = R"(#version 140
in vec2 v_tc;
out vec4 frag_colour;
uniform sampler2D u_sampler;
uniform sampler2D u_hd;
uniform sampler2D u_std;
uniform sampler3D u_lut3d;
uniform sampler2D u_lut8;
uniform vec3 u_ref;
uniform vec3 u_off;
uniform vec3 u_gains;
uniform vec3 u_slope;
uniform vec3 u_goff;
uniform vec3 u_v;
uniform float u_a0;
uniform float u_gk;
uniform float u_aim;
uniform vec3 u_keys;
uniform int u_grad;
uniform int u_hd_on;
uniform float u_hd_shift;
uniform float u_pedestal;
uniform float u_lut5_max;
uniform float u_floor;

// Entry x of row r of an n-entry table, linear between entries.
float row(sampler2D table, float x, int r, int n) {
  x = clamp(x, 0.0, float(n - 1));
  int i0 = int(floor(x));
  int i1 = min(i0 + 1, n - 1);
  float f = x - float(i0);
  float a = texelFetch(table, ivec2(i0, r), 0).r;
  float b = texelFetch(table, ivec2(i1, r), 0).r;
  return a * (1.0 - f) + b * f;
}

vec3 node(ivec3 i) { return texelFetch(u_lut3d, i, 0).rgb; }

// The colour cube at t (0..1023 a channel; nodes 32 apart), trilinear:
// along x (red), then y (green), then z (blue); on the 0..255 scale.
vec3 cube(vec3 t) {
  vec3 idx = clamp(t / 32.0, 0.0, 31.0);
  ivec3 i0 = ivec3(floor(idx));
  ivec3 i1 = min(i0 + ivec3(1), ivec3(31));
  vec3 f = idx - vec3(i0);
  vec3 x00 = mix(node(ivec3(i0.x, i0.y, i0.z)), node(ivec3(i1.x, i0.y, i0.z)), f.x);
  vec3 x10 = mix(node(ivec3(i0.x, i1.y, i0.z)), node(ivec3(i1.x, i1.y, i0.z)), f.x);
  vec3 x01 = mix(node(ivec3(i0.x, i0.y, i1.z)), node(ivec3(i1.x, i0.y, i1.z)), f.x);
  vec3 x11 = mix(node(ivec3(i0.x, i1.y, i1.z)), node(ivec3(i1.x, i1.y, i1.z)), f.x);
  return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z) * 255.0;
}

void main() {
  vec4 t = texture(u_sampler, v_tc);
  vec3 v = max(t.rgb, vec3(u_floor));
  // Density against the reference, in 12-bit codes.
  vec3 x = clamp(512.0 * (log(u_ref / v) / 2.302585093) + u_off, 0.0, 4095.0);
  vec3 w = clamp(x * u_gains / 1024.0, 0.0, 4095.0);
  // The pedestal lets a value down to -pedestal through this clamp.
  vec3 g = clamp(w * u_slope / 1024.0 + u_goff + u_pedestal, 0.0, 4095.0);
  vec3 y = clamp(g + u_v - u_pedestal, 0.0, 4095.0);
  vec3 h = y;
  if (u_hd_on != 0) {
    vec3 ys = clamp(y + u_hd_shift, 0.0, 4095.0);
    h = vec3(row(u_hd, ys.r, 0, 4096), row(u_hd, ys.g, 0, 4096), row(u_hd, ys.b, 0, 4096));
  }
  vec3 m = clamp((h + u_a0 + u_keys) * u_gk + u_aim * (1.0 - u_gk), 0.0, 1023.0);
  int p = 3 * u_grad;
  vec3 s = vec3(row(u_std, m.r, p, 1024), row(u_std, m.g, p + 1, 1024), row(u_std, m.b, p + 2, 1024));
  s = min(clamp(s, 0.0, 1023.0), vec3(u_lut5_max));
  vec3 o = clamp(cube(s), 0.0, 255.0);
  o = vec3(row(u_lut8, o.r, 0, 256), row(u_lut8, o.g, 1, 256), row(u_lut8, o.b, 2, 256));
  frag_colour = vec4(o / 255.0, t.a);
}
)";

// Table widths the shader reads.
constexpr size_t hd_width = 4096;
// The shader has these sizes written out as numbers (1024, 256, and 32 with last index 31), so a
// change here needs the same change there.
constexpr size_t std_width = 1024;
constexpr size_t lut8_width = 256;
constexpr size_t cube_nodes = 32;

// Leaves the new texture bound, which the uploads that follow rely on. The filter has to be set
// even though the shader only fetches texels: GL's initial minifying filter expects mipmaps, and
// without them the texture would be incomplete.
GLuint create_lut_texture(GLenum target) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (target == GL_TEXTURE_3D) glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  return texture;
}

// Rows of `width` floats as a one-channel float texture, each row cut or
// padded (with its last entry) to the width.
void upload_table_rows(const std::vector<const std::vector<float>*>& rows, size_t width) {
  std::vector<float> texels;
  texels.reserve(rows.size() * width);
  for (const std::vector<float>* r : rows) {
    // For a width of 4, a row of 3 entries a, b, c becomes a, b, c, c and a row of 6 keeps its
    // first 4; an empty row becomes zeros.
    for (size_t i = 0; i < width; ++i) texels.push_back(r->empty() ? 0.0f : (*r)[std::min(i, r->size() - 1)]);
  }
  // A float format stores the entries unscaled, so table values above 1 reach the shader as they
  // are.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, static_cast<GLsizei>(width), static_cast<GLsizei>(rows.size()), 0, GL_RED,
               GL_FLOAT, texels.data());
}

}  // namespace

// The view points at a string constant and stays valid as long as the program runs.
std::string_view legacy_look_fragment_source() { return fragment_source; }

Result<GlLegacyLook> build_legacy_look(const legacy::LegacyTables& tables, std::string_view vertex,
                                       std::string_view fragment) {
  const size_t n3 = cube_nodes * cube_nodes * cube_nodes;
  // Checked before anything is made in GL: the copy below reads 3 × 32768 = 98304 bytes and would
  // run past a smaller cube.
  if (tables.colour.lut3d_nodes != cube_nodes || tables.colour.lut3d.size() != 3 * n3)
    return fail_fmt("the colour cube has {} nodes an axis; the preview reads {}", tables.colour.lut3d_nodes, cube_nodes);
  GlLegacyLook look;
  look.program = OSTREL_TRY(link_preview_program(vertex, fragment));
  // Index i is the same one that `draw_legacy_look` uses as u[i], so the order of the names and
  // the calls there must change together. GL also reports -1 for a uniform the shader declares but
  // does not use, so each name has to take part in the result.
  for (size_t i = 0; i < legacy_look_uniform_names.size(); ++i) {
    look.uniforms[i] = glGetUniformLocation(look.program, legacy_look_uniform_names[i]);
    if (look.uniforms[i] < 0) {
      // No texture exists yet, so the program is all there is to release on this path.
      glDeleteProgram(look.program);
      return fail_fmt("the Legacy-look program lacks {}", legacy_look_uniform_names[i]);
    }
  }

  look.hd_texture = create_lut_texture(GL_TEXTURE_2D);
  upload_table_rows({&tables.hd_table}, hd_width);

  look.std_texture = create_lut_texture(GL_TEXTURE_2D);
  // The sets lie one after another, a row per curve. The shader reads a grad's red, green and blue
  // curves from row 3 × grad on, so grad 2 uses rows 6, 7 and 8.
  std::vector<const std::vector<float>*> std_rows;
  for (const auto& set : tables.grad_luts)
    for (const auto& curve : set) std_rows.push_back(&curve);
  upload_table_rows(std_rows, std_width);
  // Kept so that drawing can limit the grad to the rows that were loaded.
  look.grad_sets = static_cast<int32_t>(tables.grad_luts.size());

  look.lut8_texture = create_lut_texture(GL_TEXTURE_2D);
  upload_table_rows({&tables.colour.lut8[0], &tables.colour.lut8[1], &tables.colour.lut8[2]}, lut8_width);

  // The cube's three planes interleaved: texel i is (R[i], G[i], B[i]) at
  // x = i mod n, y = (i / n) mod n, z = i / n^2.
  look.lut3d_texture = create_lut_texture(GL_TEXTURE_3D);
  // Texel 1057 = 1024 + 32 + 1 lies at x = 1, y = 1, z = 1 and takes its bytes from 1057, 33825
  // and 66593, one plane of 32768 apart.
  std::vector<uint8_t> rgb(3 * n3);
  for (size_t i = 0; i < n3; ++i)
    for (size_t c = 0; c < 3; ++c) rgb[3 * i + c] = tables.colour.lut3d[c * n3 + i];
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const auto n = static_cast<GLsizei>(cube_nodes);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB8, n, n, n, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  // Back to GL's initial alignment, so that other uploads find the state they expect.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_3D, 0);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Copied into the look, so that drawing does not need the tables again.
  look.pedestal = static_cast<float>(tables.constants.final_lut.pedestal);
  look.lut5_max = static_cast<float>(tables.constants.out.lut5_max);
  return look;
}

// The shader takes the logarithm of the reference over the pixel, which calls for values without
// gamma encoding. A look that was not built, or was released, has program 0 and is refused as
// well.
bool uses_legacy_look(const GlLegacyLook& look, bool texture_gamma_encoded, const legacy::PreviewParams& params) {
  return look.program != 0 && !texture_gamma_encoded && params.legacy.hd_on != legacy::hd_no_legacy;
}

// Expects the look's program in use, the image bound to texture unit 0 and the vertex state for
// the quad in place; none of these is set here.
void draw_legacy_look(const GlLegacyLook& look, const legacy::PreviewParams& params) {
  const auto& u = look.uniforms;
  const legacy::LegacyRenderParams& l = params.legacy;
  glUniform1i(u[0], 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, look.hd_texture);
  glUniform1i(u[1], 1);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, look.std_texture);
  glUniform1i(u[2], 2);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_3D, look.lut3d_texture);
  glUniform1i(u[3], 3);
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, look.lut8_texture);
  glUniform1i(u[4], 4);

  // With `off` at 0, a pixel at a tenth of the reference gives 512 × log10(10) = 512. Gains and
  // slope are divided by 1024 in the shader, so 1024 leaves the value unchanged.
  glUniform3fv(u[5], 1, l.ref.data());
  glUniform3fv(u[6], 1, l.off.data());
  glUniform3fv(u[7], 1, l.gains.data());
  glUniform3fv(u[8], 1, l.slope.data());
  glUniform3fv(u[9], 1, l.goff.data());
  glUniform3fv(u[10], 1, l.v.data());
  glUniform1f(u[11], l.a0);
  // Stored in thousandths. At 800 the shader weights the value 0.8 and the aim 0.2: 500 with an
  // aim of 400 becomes 400 + 80 = 480. At 1000 the aim has no effect.
  glUniform1f(u[12], l.gk / 1000.0f);
  glUniform1f(u[13], l.aim);
  glUniform3fv(u[14], 1, l.keys.data());
  // A grad beyond the sets reads the last one, as the CPU renderer does.
  glUniform1i(u[15], std::min<int32_t>(l.grad, look.grad_sets - 1));
  glUniform1i(u[16], l.hd_on);
  glUniform1f(u[17], static_cast<float>(l.hd_shift));
  // Added before a clamp at 0 and taken off after it. With a pedestal of 100, a value of -60
  // passes as 40, and a `v` of 80 then gives 40 + 80 - 100 = 20; clamped without it, the result
  // would be 80.
  glUniform1f(u[18], look.pedestal);
  glUniform1f(u[19], look.lut5_max);
  // The lower bound for a pixel's channels, which keeps the shader from dividing by 0 ahead of the
  // logarithm.
  glUniform1f(u[20], 1.0f / 65535.0f);

  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // Units 1 to 4 are emptied and unit 0 is made active again, its image still bound, so code that
  // assumes unit 0 carries on as before.
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

void release_legacy_look(GlLegacyLook& look) {
  if (look.program == 0) return;
  glDeleteProgram(look.program);
  const GLuint textures[] = {look.hd_texture, look.std_texture, look.lut3d_texture, look.lut8_texture};
  glDeleteTextures(4, textures);
  // The reset sets the program to 0, so a second release does nothing and `uses_legacy_look` turns
  // false.
  look = GlLegacyLook{};
}

}  // namespace ostrel::gui
