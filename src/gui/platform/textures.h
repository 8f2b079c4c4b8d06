// Named textures of the window. Any thread may queue an 8-bit RGBA image
// under a name and gets a counted handle; only the interface thread, at the
// start of a frame, turns queued images into GL textures (linear filtering
// unless nearest is asked for, clamp-to-edge, no mipmaps) and deletes the
// textures whose last handle has gone. Uploading again under a name
// replaces the texture: handles of the older upload then find nothing.
// Scan tiles of linear values may instead be queued as 16-bit R, G, B, so
// that a shader taking their logarithm sees every bit the scan holds.
#pragma once

#include "gui/platform/window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::gui {

class TextureRegistry;

// 16-bit R, G, B samples, three a pixel, rows top to bottom: a scan tile as
// the scan file holds it.
struct Rgb16Image {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> samples;  // width * height * 3
};

class TextureHandle {
 public:
  TextureHandle() = default;
  [[nodiscard]] explicit operator bool() const { return token_ != nullptr; }
  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] uint64_t generation() const;

 private:
  friend class TextureRegistry;
  struct Token;
  explicit TextureHandle(std::shared_ptr<const Token> token) : token_(std::move(token)) {}
  std::shared_ptr<const Token> token_;
};

class TextureRegistry : public std::enable_shared_from_this<TextureRegistry> {
 public:
  static std::shared_ptr<TextureRegistry> create() { return std::shared_ptr<TextureRegistry>(new TextureRegistry); }
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  // Pictures are smoothed when scaled; masks keep their cells sharp.
  enum class Filter : uint8_t { linear, nearest };

  // Any thread.
  TextureHandle queue_upload(const std::string& name, RgbaImage image, Filter filter = Filter::linear);
  // The same for 16-bit samples: a texture of three 16-bit channels
  // (GL_RGB16), which shaders read as v / 65535 and alpha 1.
  TextureHandle queue_upload(const std::string& name, Rgb16Image image, Filter filter = Filter::linear);

  // Interface thread, start of a frame. With `with_gl` false (no context:
  // state tests) entries are only marked as uploaded.
  void apply_pending(bool with_gl);

  // The GL name behind a handle, or none when the texture is not uploaded
  // yet or the handle's upload has been replaced.
  [[nodiscard]] std::optional<uint32_t> gl_name(const TextureHandle& handle) const;

  struct Info {
    int width = 0;
    int height = 0;
    bool uploaded = false;
    Filter filter = Filter::linear;
    bool sixteen_bit = false;  // queued as Rgb16Image
  };
  [[nodiscard]] std::optional<Info> info(const std::string& name) const;
  [[nodiscard]] size_t size() const;

 private:
  TextureRegistry() = default;
  friend struct TextureHandle::Token;
  using Image = std::variant<RgbaImage, Rgb16Image>;
  TextureHandle queue(const std::string& name, Image image, Filter filter);
  void release(const std::string& name, uint64_t generation);

  struct Entry {
    uint64_t generation = 0;
    uint32_t gl = 0;  // 0 until uploaded
    int width = 0;
    int height = 0;
    bool uploaded = false;
    Filter filter = Filter::linear;
    bool sixteen_bit = false;
  };
  struct Upload {
    std::string name;
    uint64_t generation = 0;
    Image image;
    Filter filter = Filter::linear;
  };
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, Entry> entries_;
  std::vector<Upload> uploads_;
  std::vector<uint32_t> deletes_;  // GL names whose last handle went
  uint64_t next_generation_ = 1;
};

}  // namespace ostrel::gui
