// Picture buffers kept from heal to heal. A heal job needs a few frame-sized
// byte buffers (the rendered frame, its repair); taking new ones for every
// heal makes the kernel hand over and zero fresh pages each time, which on
// a virtual machine costs about as much as the repair itself. A roll's jobs
// borrow them from one shelf instead: a buffer is lent to one job at a time
// (moved out of the shelf, so no two jobs ever write the same bytes) and
// comes back when the job lets it go. Dropping the last handle, or
// releasing the shelf when memory runs low, frees what it keeps; a buffer
// lent before a release is freed when it comes back. Any thread.
#pragma once

#include "defects/inpaint.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostrel::gui {

class HealBuffers {
  struct Shelf;

 public:
  // A handle that keeps nothing: every lent buffer is new and is freed
  // when let go.
  HealBuffers() = default;
  // A shelf that keeps up to `at_most` buffers between heals. Copies of the
  // handle share it.
  static HealBuffers keeping(size_t at_most);

  // A buffer on loan. Its bytes are whatever it last held (any size);
  // the borrower resizes and overwrites them.
  class Lent {
   public:
    Lent() = default;
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    Lent(Lent&&) noexcept = default;
    Lent& operator=(Lent&& other) noexcept;
    ~Lent();
    defects::PictureBytes& operator*() { return bytes_; }
    defects::PictureBytes* operator->() { return &bytes_; }

   private:
    friend class HealBuffers;
    void give_back() noexcept;
    std::shared_ptr<Shelf> shelf_;
    uint64_t release_count_ = 0;  // the shelf's releases when it was lent
    defects::PictureBytes bytes_;
  };

  // The kept buffer that fits `bytes` most tightly, else the largest kept
  // one, else a new empty one; removed from the shelf until it comes back.
  [[nodiscard]] Lent lend(size_t bytes) const;

  // Frees the kept buffers, and those on loan when they come back.
  void release() const;

  // What the shelf keeps now: buffers and their reserved bytes.
  [[nodiscard]] size_t kept() const;
  [[nodiscard]] size_t kept_bytes() const;

 private:
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace ostrel::gui
