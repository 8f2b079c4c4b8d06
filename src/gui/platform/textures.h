// Named textures of the window. Any thread may queue an 8-bit RGBA image
// under a name and gets a counted handle; only the interface thread, at the
// start of a frame, turns queued images into GL textures (linear filtering
// unless nearest is asked for, clamp-to-edge, no mipmaps) and deletes the
// textures whose last handle has gone. Uploading again under a name
// replaces the texture: handles of the older upload then find nothing.
#pragma once

#include "gui/platform/window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

class TextureRegistry;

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
  };
  [[nodiscard]] std::optional<Info> info(const std::string& name) const;
  [[nodiscard]] size_t size() const;

 private:
  TextureRegistry() = default;
  friend struct TextureHandle::Token;
  void release(const std::string& name, uint64_t generation);

  struct Entry {
    uint64_t generation = 0;
    uint32_t gl = 0;  // 0 until uploaded
    int width = 0;
    int height = 0;
    bool uploaded = false;
    Filter filter = Filter::linear;
  };
  struct Upload {
    std::string name;
    uint64_t generation = 0;
    RgbaImage image;
    Filter filter = Filter::linear;
  };
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, Entry> entries_;
  std::vector<Upload> uploads_;
  std::vector<uint32_t> deletes_;  // GL names whose last handle went
  uint64_t next_generation_ = 1;
};

}  // namespace ostrel::gui
