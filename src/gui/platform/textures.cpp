/*
 * Keeps a table of named textures whose uploads and deletions are queued under a mutex and carried
 * out later by apply_pending, the one method here that calls GL. Each upload gets its own
 * generation number, shared by its table entry, its queued image and its handle's token. Whoever
 * acts on a name first compares generations, so leftovers of a replaced upload cannot touch the
 * newer one.
 */
#include "gui/platform/textures.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <utility>

namespace ostrel::gui {

// Shared by all copies of a handle; the last copy to go runs the destructor, which releases the
// entry. The weak pointer lets handles outlive the registry, in which case nothing is released.
struct TextureHandle::Token {
  std::string name;
  uint64_t generation = 0;
  std::weak_ptr<TextureRegistry> registry;
  ~Token() {
    if (auto r = registry.lock()) r->release(name, generation);
  }
};

const std::string& TextureHandle::name() const {
  // Never freed, so the reference returned for an empty handle stays valid even during program
  // exit.
  static const std::string& none = *new std::string;
  return token_ ? token_->name : none;
}

uint64_t TextureHandle::generation() const { return token_ ? token_->generation : 0; }

TextureHandle TextureRegistry::queue_upload(const std::string& name, RgbaImage image, Filter filter) {
  return queue(name, std::move(image), filter);
}

TextureHandle TextureRegistry::queue_upload(const std::string& name, Rgb16Image image, Filter filter) {
  return queue(name, std::move(image), filter);
}

TextureHandle TextureRegistry::queue(const std::string& name, Image image, Filter filter) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = next_generation_++;
    Entry& e = entries_[name];
    if (e.gl != 0) deletes_.push_back(e.gl);  // the older upload is replaced
    const auto [width, height] = std::visit([](const auto& i) { return std::pair{i.width, i.height}; }, image);
    // The GL name starts again at 0, so gl_name finds nothing under this name until the new image
    // is uploaded.
    e = Entry{generation, 0, width, height, false, filter, std::holds_alternative<Rgb16Image>(image)};
    uploads_.push_back(Upload{name, generation, std::move(image), filter});
  }
  // Made after the lock is released, since a token's destructor takes the same mutex through
  // release.
  auto token = std::make_shared<TextureHandle::Token>();
  token->name = name;
  token->generation = generation;
  token->registry = weak_from_this();
  return TextureHandle(std::move(token));
}

void TextureRegistry::release(const std::string& name, uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  // If "a" was queued as generation 1 and again as 2, dropping the last handle of 1 ends here and
  // leaves entry 2 alone.
  if (it == entries_.end() || it->second.generation != generation) return;
  if (it->second.gl != 0) deletes_.push_back(it->second.gl);
  entries_.erase(it);
  // An upload still queued for it is skipped by apply_pending.
}

void TextureRegistry::apply_pending(bool with_gl) {
  std::vector<Upload> uploads;
  std::vector<uint32_t> deletes;
  {
    // Swapping the queues out keeps the lock short: other threads can go on queueing during the GL
    // calls, and what they add waits for the next call.
    std::lock_guard lock(mutex_);
    uploads.swap(uploads_);
    deletes.swap(deletes_);
  }
  if (with_gl && !deletes.empty()) glDeleteTextures(static_cast<GLsizei>(deletes.size()), deletes.data());
  for (Upload& u : uploads) {
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(u.name);
      if (it == entries_.end() || it->second.generation != u.generation) continue;  // released or replaced
    }
    GLuint gl = 0;
    if (with_gl) {
      glGenTextures(1, &gl);
      glBindTexture(GL_TEXTURE_2D, gl);
      const GLint filter = u.filter == Filter::nearest ? GL_NEAREST : GL_LINEAR;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      // Rows are packed without padding: a 16-bit RGB row 3 pixels wide takes 18 bytes, where GL's
      // default alignment of 4 would step 20. Both settings belong to the context, so they are set
      // afresh for each upload.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      if (const auto* rgba = std::get_if<RgbaImage>(&u.image)) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba->width, rgba->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba->pixels.data());
      } else {
        const auto& rgb16 = std::get<Rgb16Image>(u.image);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16, rgb16.width, rgb16.height, 0, GL_RGB, GL_UNSIGNED_SHORT,
                     rgb16.samples.data());
      }
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The lock was not held during the upload, so the entry is looked up again. A texture that
    // lost its entry meanwhile is put on deletes_ for the next call to remove.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(u.name);
    if (it == entries_.end() || it->second.generation != u.generation) {
      // Released while it was uploaded (a handle dropped on another thread).
      if (gl != 0) deletes_.push_back(gl);
      continue;
    }
    it->second.gl = gl;
    it->second.uploaded = true;
  }
}

std::optional<uint32_t> TextureRegistry::gl_name(const TextureHandle& handle) const {
  if (!handle) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle.name());
  // Without GL an entry is marked uploaded but its name stays 0, so both are checked and 0 is
  // never returned as a texture.
  if (it == entries_.end() || it->second.generation != handle.generation() || !it->second.uploaded ||
      it->second.gl == 0) {
    return std::nullopt;
  }
  return it->second.gl;
}

std::optional<TextureRegistry::Info> TextureRegistry::info(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return Info{it->second.width, it->second.height, it->second.uploaded, it->second.filter, it->second.sixteen_bit};
}

size_t TextureRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ostrel::gui
