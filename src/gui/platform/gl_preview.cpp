/*
 * Draws a texture of scan values as a finished picture through OpenGL, inside an ImGui frame.
 * add_preview_paint stores a record in the arena and queues the trampoline. When ImGui renders,
 * the trampoline sets viewport and scissor and calls the paint callback, which builds the slot's
 * GL objects on first use and then draws with either the levels or the Legacy program. The slot,
 * shared through its mutex, holds either the built objects or the reason the build failed, and a
 * failure is not retried. Building, painting and releasing all need the GL context current, and
 * records must outlive the render.
 */
#include "gui/platform/gl_preview.h"

#include "base/log.h"
#include "legacy/tables/loader.h"

#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel::gui {
namespace {

// The quad arrives already in clip space, so the viewport alone decides where it lands. The names
// a_pos and a_tc are looked up by build_gl_preview_from, and v_tc must match the input of the
// fragment shader it is linked with.
constexpr std::string_view vertex_source = R"(#version 140
in vec2 a_pos;
in vec2 a_tc;
out vec2 v_tc;
void main() {
  v_tc = a_tc;
  gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

// Input: the texture's values, display-encoded when u_tex_gamma is 2.2
// (raised back to linear first). Output: display-encoded colour, the
// texture's alpha.
constexpr std::string_view fragment_source = R"(#version 140
in vec2 v_tc;
out vec4 frag_colour;
uniform sampler2D u_sampler;
uniform int u_invert;
uniform int u_process;
uniform float u_master_black;
uniform float u_master_white;
uniform float u_master_gamma;
uniform vec3 u_black;
uniform vec3 u_white;
uniform vec3 u_gamma;
uniform float u_coupling;
uniform vec3 u_crossover;
uniform vec3 u_corr_log;
uniform float u_contrast;
uniform float u_tex_gamma;

// Black and white points, then the gamma.
float lev(float v, float lo, float hi, float g) {
  return pow(clamp((v - lo) / max(hi - lo, 0.001), 0.0, 1.0), 1.0 / max(g, 0.001));
}
// The same with a mid-tone bend c that keeps both ends in place.
float lev_x(float v, float lo, float hi, float g, float c) {
  v = clamp((v - lo) / max(hi - lo, 0.001), 0.0, 1.0);
  v = clamp(v + 4.0 * c * v * (1.0 - v), 0.0, 1.0);
  return pow(v, 1.0 / max(g, 0.001));
}
// A parabola pinned at 0 and 1, zero past them.
vec3 crossover(vec3 n) {
  vec3 m = clamp(n, 0.0, 1.0);
  return n + 4.0 * u_crossover * m * (1.0 - m);
}
float sigmoid(float x) {
  if (x >= 0.0) return 1.0 / (1.0 + exp(-x));
  float e = exp(x);
  return e / (1.0 + e);
}
vec3 log10v(vec3 x) { return log(x) / 2.302585093; }

vec3 film_invert(vec3 c) {
  vec3 t;
  if (u_process == 2 || u_process == 3) {
    // Slides: levels on the corrected transmission, then contrast in odds
    // about 18% grey.
    c *= pow(vec3(10.0), -u_corr_log);
    t = vec3(lev_x(c.r, u_black.r, u_white.r, u_gamma.r, u_crossover.r),
             lev_x(c.g, u_black.g, u_white.g, u_gamma.g, u_crossover.g),
             lev_x(c.b, u_black.b, u_white.b, u_gamma.b, u_crossover.b));
    if (u_contrast != 1.0) {
      const float po = 0.18 / (1.0 - 0.18);
      t = clamp(t, 0.0, 1.0);
      vec3 o = t / max(1.0 - t, 1e-6);
      o = po * pow(o / po, vec3(u_contrast));
      t = o / (1.0 + o);
    }
  } else {
    // Negatives: log density between the black and white points; denser
    // than the black point rides out on the print curve's shoulder.
    vec3 lt = log10v(max(c, 1e-6));
    vec3 lb = log10v(max(u_black, 1e-6));
    vec3 lw = log10v(max(u_white, 1e-6));
    vec3 span = max(lw - lb, 0.001);
    vec3 n = min((lt - lb) / span, 1.0);
    n = mix(n, vec3((n.r + n.g + n.b) / 3.0), u_coupling);
    n = crossover(n) + u_corr_log / span;
    vec3 raw = u_gamma * 4.0 * (n - 1.0);
    raw = -1.4746 + u_contrast * (raw + 1.4746);
    // Print density 0..4 on a sigmoid, then its transmission.
    vec3 pd = 4.0 * vec3(sigmoid(raw.r), sigmoid(raw.g), sigmoid(raw.b));
    t = pow(vec3(10.0), -pd);
  }
  vec3 result = pow(max(t, 0.0), vec3(1.0 / 2.2));
  if (u_process == 1 || u_process == 3) result = vec3(dot(result, vec3(0.2126, 0.7152, 0.0722)));
  return result;
}

void main() {
  vec4 t = texture(u_sampler, v_tc);
  vec3 c = t.rgb;
  if (u_tex_gamma != 1.0) c = pow(c, vec3(u_tex_gamma));
  if (u_invert != 0) {
    c = film_invert(c);
    c = vec3(lev(c.r, u_master_black, u_master_white, u_master_gamma),
             lev(c.g, u_master_black, u_master_white, u_master_gamma),
             lev(c.b, u_master_black, u_master_white, u_master_gamma));
  } else {
    c *= pow(vec3(10.0), -u_corr_log);
    c = vec3(lev(c.r, u_master_black, u_master_white, u_master_gamma),
             lev(c.g, u_master_black, u_master_white, u_master_gamma),
             lev(c.b, u_master_black, u_master_white, u_master_gamma));
    c = vec3(lev(c.r, u_black.r, u_white.r, u_gamma.r), lev(c.g, u_black.g, u_white.g, u_gamma.g),
             lev(c.b, u_black.b, u_white.b, u_gamma.b));
  }
  frag_colour = vec4(c, t.a);
}
)";

// A correction of 10 steps with no offset is 0.15 in density, which the slide and non-inverted
// branches of the shader apply as a factor of 10^-0.15, about 0.71.
constexpr float density_step = 0.015f;  // one correction step, in density

// The driver's info log of a shader or a program.
using GetIv = void (*)(GLuint, GLenum, GLint*);
using GetLog = void (*)(GLuint, GLsizei, GLsizei*, GLchar*);
// Works for shaders and programs alike, as the caller passes the matching pair of GL getters. The
// buffer holds at least one byte even when the driver reports no log, and the result is cut at the
// first NUL, so the terminator that GL counts in the length is dropped.
std::string info_log(GLuint object, GetIv get_iv, GetLog get_log) {
  GLint length = 0;
  get_iv(object, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
  get_log(object, length, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

const char* stage_name(uint32_t stage) { return stage == GL_VERTEX_SHADER ? "vertex" : "fragment"; }

}  // namespace

std::string_view preview_vertex_source() { return vertex_source; }
std::string_view levels_fragment_source() { return fragment_source; }

// The corners follow the triangle-strip order of the positions in draw_gl_preview, so the two must
// change together. For 0, 0, 1, 1 the result is (0,0), (0,1), (1,0), (1,1).
TexCorners rect_corners(float left, float top, float right, float bottom) {
  return {{{left, top}, {left, bottom}, {right, top}, {right, bottom}}};
}

// Also false for a null slot and before the first paint, when nothing has been tried yet. It takes
// the slot's mutex, which is not recursive, so it must not be called with that mutex held.
bool gl_preview_failed(const GlPreviewSlot& slot) {
  if (!slot) return false;
  std::lock_guard lock(slot->mutex);
  return slot->failure.has_value();
}

// On success the caller owns the shader and must delete it; on failure nothing is left to delete.
Result<uint32_t> compile_preview_shader(uint32_t stage, std::string_view source) {
  const GLuint shader = glCreateShader(stage);
  if (shader == 0) return fail_fmt("the preview's {} shader could not be created", stage_name(stage));
  const char* text = source.data();
  // The length is passed explicitly because a string_view need not end in a NUL.
  const auto length = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    // The log belongs to the shader object, so it is read before the shader is deleted.
    const std::string log = info_log(shader, glGetShaderiv, glGetShaderInfoLog);
    glDeleteShader(shader);
    return fail_fmt("the preview's {} shader did not compile: {}", stage_name(stage), log);
  }
  return shader;
}

Result<uint32_t> link_preview_program(std::string_view vertex, std::string_view fragment) {
  const GLuint vs = OSTREL_TRY(compile_preview_shader(GL_VERTEX_SHADER, vertex));
  auto fs_result = compile_preview_shader(GL_FRAGMENT_SHADER, fragment);
  if (!fs_result.ok()) {
    // The vertex shader already exists at this point and no program owns it yet, so it has to be
    // deleted by hand.
    glDeleteShader(vs);
    return fail(fs_result.error());
  }
  const GLuint fs = fs_result.value();
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Deleting an attached shader only marks it: GL frees it together with the program. From here
  // on, deleting the program is enough to clean up, on the failure path below and for the caller.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    const std::string log = info_log(program, glGetProgramiv, glGetProgramInfoLog);
    glDeleteProgram(program);
    return fail_fmt("the preview program did not link: {}", log);
  }
  return program;
}

Result<GlPreview> build_gl_preview_from(std::string_view vertex, std::string_view fragment,
                                        std::string_view legacy_fragment) {
  GlPreview p;
  p.levels_program = OSTREL_TRY(link_preview_program(vertex, fragment));
  const GLint a_pos = glGetAttribLocation(p.levels_program, "a_pos");
  const GLint a_tc = glGetAttribLocation(p.levels_program, "a_tc");
  for (size_t i = 0; i < levels_uniform_names.size(); ++i) {
    p.levels_uniforms[i] = glGetUniformLocation(p.levels_program, levels_uniform_names[i]);
  }
  // GL gives -1 for a uniform that the linked program does not use, not just for a misspelt one. A
  // name in levels_uniform_names that the shader declares but never reads therefore fails the
  // build. The check comes before the vertex array and buffer are made, so the program is the one
  // object to delete.
  for (size_t i = 0; i < levels_uniform_names.size(); ++i) {
    if (p.levels_uniforms[i] < 0 || a_pos < 0 || a_tc < 0) {
      glDeleteProgram(p.levels_program);
      return fail_fmt("the preview program lacks {}",
                      a_pos < 0 ? "a_pos" : (a_tc < 0 ? "a_tc" : levels_uniform_names[i]));
    }
  }
  glGenVertexArrays(1, &p.vertex_array);
  glGenBuffers(1, &p.vertex_buffer);
  glBindVertexArray(p.vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, p.vertex_buffer);
  glEnableVertexAttribArray(static_cast<GLuint>(a_pos));
  // Each vertex is four floats, hence a stride of 16 bytes: the position at byte 0 and the texture
  // coordinate at byte 8. draw_gl_preview fills its array in this layout.
  glVertexAttribPointer(static_cast<GLuint>(a_pos), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(static_cast<GLuint>(a_tc));
  glVertexAttribPointer(static_cast<GLuint>(a_tc), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  // The vertex array has recorded the buffer for both attributes in the pointer calls above, so
  // unbinding it here does not detach it.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);

  // The Legacy look is a bonus over the levels program: without it every
  // texture still shows, with the levels conversion.
  if (const legacy::LegacyTables* tables = legacy::shared_legacy_tables()) {
    auto look = build_legacy_look(*tables, vertex, legacy_fragment);
    if (look.ok()) {
      p.legacy_look = look.value();
    } else {
      OSTREL_ERROR("ostrel", "[viewer] the Legacy look cannot be drawn, showing the levels conversion: {:#}",
                   look.error());
    }
  }
  return p;
}

Result<GlPreview> build_gl_preview() { return build_gl_preview_from(vertex_source, fragment_source); }

void release_gl_preview(GlPreviewSlot& slot) {
  if (!slot) return;
  // The count includes the slots copied into paint records, so the GL objects are deleted only
  // when neither another viewer nor a record holds the slot. Otherwise this just drops the
  // caller's reference.
  if (slot.use_count() == 1) {
    // The inner block ends the lock before slot.reset() below destroys the state and the mutex in
    // it.
    std::lock_guard lock(slot->mutex);
    if (slot->preview) {
      glDeleteProgram(slot->preview->levels_program);
      release_legacy_look(slot->preview->legacy_look);
      glDeleteVertexArrays(1, &slot->preview->vertex_array);
      glDeleteBuffers(1, &slot->preview->vertex_buffer);
      slot->preview.reset();
    }
  }
  slot.reset();
}

namespace {
// The levels program's uniforms and the draw.
void draw_levels(const GlPreview& preview, bool texture_gamma_encoded, const legacy::PreviewParams& params);
}  // namespace

void draw_gl_preview(const GlPreview& preview, uint32_t texture, bool texture_gamma_encoded, const TexCorners& corners,
                     const legacy::PreviewParams& params) {
  // a_pos then a_tc for top left, bottom left, top right, bottom right.
  const float positions[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
  float vertices[16];
  for (int i = 0; i < 4; ++i) {
    // Vertex i takes floats 4i to 4i+3: the bottom left corner, i = 1, puts -1, -1 in floats 4 and
    // 5 and its texture coordinate in 6 and 7.
    vertices[i * 4 + 0] = positions[i][0];
    vertices[i * 4 + 1] = positions[i][1];
    vertices[i * 4 + 2] = corners[i][0];
    vertices[i * 4 + 3] = corners[i][1];
  }
  const bool legacy_look = uses_legacy_look(preview.legacy_look, texture_gamma_encoded, params);
  glUseProgram(legacy_look ? preview.legacy_look.program : preview.levels_program);
  glBindVertexArray(preview.vertex_array);
  glBindBuffer(GL_ARRAY_BUFFER, preview.vertex_buffer);
  // The buffer's 64 bytes are replaced on each draw, since the one buffer serves the whole slot
  // and the corners can differ from record to record.
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_DYNAMIC_DRAW);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);

  if (legacy_look) {
    draw_legacy_look(preview.legacy_look, params);
  } else {
    draw_levels(preview, texture_gamma_encoded, params);
  }

  // This clears the frame's texture from unit 0, which relies on draw_legacy_look leaving that
  // unit selected.
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);
}

namespace {
// The indices into u follow the order of levels_uniform_names, so a name inserted there shifts the
// numbers here. The program, vertex array and texture must already be bound by draw_gl_preview.
void draw_levels(const GlPreview& preview, bool texture_gamma_encoded, const legacy::PreviewParams& params) {
  const auto& u = preview.levels_uniforms;
  const legacy::PreviewParams& p = params;
  float corr_log[3];
  // A correction of 4 with an offset of 2 becomes 6 * 0.015 = 0.09 in density for that channel.
  for (int i = 0; i < 3; ++i) corr_log[i] = (p.correction[i] + p.correction_offset) * density_step;
  glUniform1i(u[0], 0);
  glUniform1i(u[1], p.invert ? 1 : 0);
  glUniform1i(u[2], p.process);
  glUniform1f(u[3], p.master_black);
  glUniform1f(u[4], p.master_white);
  glUniform1f(u[5], p.master_gamma);
  glUniform3fv(u[6], 1, p.black.data());
  glUniform3fv(u[7], 1, p.white.data());
  glUniform3fv(u[8], 1, p.gamma.data());
  glUniform1f(u[9], p.coupling);
  glUniform3fv(u[10], 1, p.crossover.data());
  glUniform3fv(u[11], 1, corr_log);
  glUniform1f(u[12], p.contrast);
  // With 1.0 the shader skips the power function and takes the texture's values as linear.
  glUniform1f(u[13], texture_gamma_encoded ? 2.2f : 1.0f);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
}  // namespace

void gl_preview_paint_callback(const PreviewPaint& record, const Painter& painter) {
  if (painter.textures == nullptr) return;
  const std::optional<uint32_t> texture = painter.textures->gl_name(record.texture);
  // A texture the registry has no GL name for draws nothing, and as this comes before the build,
  // the slot's first build waits for a paint that has a texture.
  if (!texture) return;
  if (!record.slot) return;
  // Held through the build and the draw, so the preview cannot be released in between.
  std::lock_guard lock(record.slot->mutex);
  // A recorded failure ends the paint here, so a broken shader is not compiled again on later
  // frames.
  if (record.slot->failure) return;
  if (!record.slot->preview) {
    auto built = build_gl_preview_from(vertex_source, record.slot->fragment_source, record.slot->legacy_fragment_source);
    if (!built.ok()) {
      // Logged once per viewer; the views then draw the plain texture.
      record.slot->failure = fmt::format("{:#}", built.error());
      OSTREL_ERROR("ostrel", "[viewer] the film preview cannot be drawn, showing the scan unconverted: {}",
                   *record.slot->failure);
      // This paint has drawn nothing, so another frame is requested in which the views can see
      // gl_preview_failed and switch to the plain texture.
      painter.repaint();
      return;
    }
    record.slot->preview = built.value();
  }
  draw_gl_preview(*record.slot->preview, *texture, record.texture_gamma_encoded, record.corners, record.params);
}

// UserCallbackData is the address of a record in the PaintArena, so the arena must not be cleared
// between add_preview_paint and the render.
void preview_paint_trampoline(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* record = static_cast<const PreviewPaint*>(cmd->UserCallbackData);
  if (record == nullptr || record->painter == nullptr) return;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return;
  // ImGui pixels (top-left origin) to framebuffer pixels (bottom-left).
  const ImVec2 scale = data->FramebufferScale;
  const float fb_height = data->DisplaySize.y * scale.y;
  // Both edges are rounded, so that neighbouring tiles meet without a gap.
  const auto to_fb = [&](float x0, float y0, float x1, float y1, GLint out[4]) {
    const auto left = static_cast<GLint>(std::lround((x0 - data->DisplayPos.x) * scale.x));
    const auto right = static_cast<GLint>(std::lround((x1 - data->DisplayPos.x) * scale.x));
    const auto bottom = static_cast<GLint>(std::lround(fb_height - (y1 - data->DisplayPos.y) * scale.y));
    const auto top = static_cast<GLint>(std::lround(fb_height - (y0 - data->DisplayPos.y) * scale.y));
    out[0] = left;
    out[1] = bottom;
    // The size is the difference of the rounded edges, not a rounded size: edges at 10.4 and 20.6
    // give 10 and 21, so a width of 11, and a neighbour starting at 20.6 begins at 21.
    out[2] = right - left;
    out[3] = top - bottom;
  };
  GLint view[4];
  to_fb(record->rect[0], record->rect[1], record->rect[2], record->rect[3], view);
  // The viewport takes the whole rectangle even where it is partly hidden, so that clipping cuts
  // the picture instead of squeezing it.
  glViewport(view[0], view[1], view[2], view[3]);
  // Clipped to the window the record was added in.
  const ImVec4 clip = cmd->ClipRect;
  GLint scissor[4];
  to_fb(std::max(clip.x, record->rect[0]), std::max(clip.y, record->rect[1]), std::min(clip.z, record->rect[2]),
        std::min(clip.w, record->rect[3]), scissor);
  glEnable(GL_SCISSOR_TEST);
  // A record wholly outside the clip rectangle gives a negative size, which glScissor rejects,
  // leaving the earlier scissor in force. Zero makes the draw produce no pixels.
  glScissor(scissor[0], scissor[1], std::max(scissor[2], 0), std::max(scissor[3], 0));
  gl_preview_paint_callback(*record, *record->painter);
}

// Fields are hashed one by one, not as a whole struct, which keeps padding bytes and the slot and
// painter addresses out of the result. A field added to the record or its parameters must be mixed
// in here too, or a change to it alone leaves the hash as it was.
uint64_t preview_paint_fingerprint(const void* data) {
  const auto* record = static_cast<const PreviewPaint*>(data);
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  auto mix = [&h](const void* bytes, size_t n) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  if (record == nullptr) return h;
  mix(record->rect.data(), sizeof record->rect);
  mix(record->corners.data(), sizeof record->corners);
  mix(&record->texture_gamma_encoded, sizeof record->texture_gamma_encoded);
  const auto generation = record->texture.generation();
  mix(&generation, sizeof generation);
  mix(record->texture.name().data(), record->texture.name().size());
  // Whether the texture has a GL name decides if the paint draws at all, so a texture that becomes
  // available changes the hash even with the same handle.
  const bool shown = record->painter && record->painter->textures &&
                     record->painter->textures->gl_name(record->texture).has_value();
  mix(&shown, sizeof shown);
  const legacy::PreviewParams& p = record->params;
  const legacy::LegacyRenderParams& l = p.legacy;
  for (const auto* rgb : {&l.ref, &l.off, &l.gains, &l.slope, &l.goff, &l.v, &l.keys, &p.black, &p.white, &p.gamma,
                          &p.crossover, &p.correction}) {
    // The size is that of the pointed-to array, not of the pointer; the list compiles only while
    // all its entries share one type.
    mix(rgb->data(), sizeof *rgb);
  }
  for (float f : {l.a0, l.gk, l.aim, p.master_black, p.master_white, p.master_gamma, p.coupling, p.correction_offset,
                  p.contrast}) {
    mix(&f, sizeof f);
  }
  mix(&l.hd_shift, sizeof l.hd_shift);
  const uint8_t bytes[] = {l.grad, l.hd_on, p.process, static_cast<uint8_t>(p.invert)};
  mix(bytes, sizeof bytes);
  return h;
}

void add_preview_paint(ImDrawList* list, PaintArena& arena, PreviewPaint record) {
  record.painter = &arena.painter;
  // Adding at the end of a deque leaves references to its earlier elements valid, so the addresses
  // already given to the draw list still hold. A vector could move its records as it grows.
  arena.records.push_back(std::move(record));
  list->AddCallback(preview_paint_trampoline, &arena.records.back());
  // The paint changes the viewport and scissor and unbinds the program and buffers, so ImGui's
  // back end must set up its own state again before its next draw command.
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace ostrel::gui
