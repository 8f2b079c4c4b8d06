/*
 * Lends byte buffers from a mutex-guarded shelf and takes them back when the loan ends. lend moves
 * a buffer out and notes the shelf's count of releases; give_back compares that note with the
 * current count to choose between shelving the buffer and freeing it. A loan shares ownership of
 * the shelf, so it can still come back after the last handle is gone. A handle without a shelf
 * lends empty buffers.
 */
#include "gui/heal/heal_buffers.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ostrel::gui {

struct HealBuffers::Shelf {
  mutable std::mutex lock;
  std::vector<defects::PictureBytes> buffers;
  uint64_t releases = 0;
  size_t at_most = 0;
};

HealBuffers HealBuffers::keeping(size_t at_most) {
  HealBuffers handle;
  handle.shelf_ = std::make_shared<Shelf>();
  handle.shelf_->at_most = at_most;
  return handle;
}

HealBuffers::Lent HealBuffers::lend(size_t bytes) const {
  Lent lent;
  if (!shelf_) return lent;
  lent.shelf_ = shelf_;
  const std::scoped_lock guard(shelf_->lock);
  lent.release_count_ = shelf_->releases;
  std::vector<defects::PictureBytes>& kept = shelf_->buffers;
  if (kept.empty()) return lent;
  // With capacities 4, 10 and 20 kept, a request for 8 takes the 10 and a request for 30 takes the
  // 20.
  const auto tightest = std::min_element(kept.begin(), kept.end(), [bytes](const auto& a, const auto& b) {
    const bool a_fits = a.capacity() >= bytes;
    const bool b_fits = b.capacity() >= bytes;
    if (a_fits != b_fits) return a_fits;
    // Among those that fit the smallest, among those that do not the largest.
    return a_fits ? a.capacity() < b.capacity() : a.capacity() > b.capacity();
  });
  lent.bytes_ = std::move(*tightest);
  kept.erase(tightest);
  // One too small grows on the borrower's first resize: nothing of its old
  // bytes is worth copying into the new storage.
  if (lent.bytes_.capacity() < bytes) lent.bytes_.clear();
  return lent;
}

void HealBuffers::release() const {
  if (!shelf_) return;
  std::vector<defects::PictureBytes> dropped;
  {
    const std::scoped_lock guard(shelf_->lock);
    // Loans out at this moment carry the older count, so give_back frees them.
    ++shelf_->releases;
    dropped.swap(shelf_->buffers);
  }
  // Freed outside the lock: giving back many pages takes a while.
}

size_t HealBuffers::kept() const {
  if (!shelf_) return 0;
  const std::scoped_lock guard(shelf_->lock);
  return shelf_->buffers.size();
}

size_t HealBuffers::kept_bytes() const {
  if (!shelf_) return 0;
  const std::scoped_lock guard(shelf_->lock);
  size_t total = 0;
  for (const defects::PictureBytes& b : shelf_->buffers) total += b.capacity();
  return total;
}

HealBuffers::Lent& HealBuffers::Lent::operator=(Lent&& other) noexcept {
  if (this != &other) {
    // The buffer held so far must go back before shelf_ is overwritten, or its own shelf would
    // lose it.
    give_back();
    shelf_ = std::move(other.shelf_);
    release_count_ = other.release_count_;
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

HealBuffers::Lent::~Lent() { give_back(); }

void HealBuffers::Lent::give_back() noexcept {
  // Emptying shelf_ makes a second call harmless, and the local pointer keeps the mutex alive
  // until the guard has unlocked it.
  const std::shared_ptr<Shelf> shelf = std::move(shelf_);
  if (!shelf || bytes_.capacity() == 0) {
    bytes_ = defects::PictureBytes{};
    return;
  }
  // Declared outside the locked scope so that its bytes are freed after the unlock.
  defects::PictureBytes dropped;
  {
    const std::scoped_lock guard(shelf->lock);
    if (shelf->releases != release_count_ || shelf->at_most == 0) {
      dropped = std::move(bytes_);
    } else {
      try {
        shelf->buffers.push_back(std::move(bytes_));
      } catch (const std::bad_alloc&) {
        // The buffer stays with the loan and is freed below.
      }
      // The smallest goes, whether just returned or older: with at_most 2 and capacities 10 and 20
      // kept, a returning 15 pushes out the 10.
      if (shelf->buffers.size() > shelf->at_most) {
        const auto smallest = std::min_element(shelf->buffers.begin(), shelf->buffers.end(),
                                               [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        dropped = std::move(*smallest);
        shelf->buffers.erase(smallest);
      }
    }
  }
  bytes_ = defects::PictureBytes{};
}

}  // namespace ostrel::gui
