#include "pipeline/capture/recycled_image.h"

#include "base/pixel_buffer_allocator.h"

#include <opencv2/core.hpp>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <vector>

namespace ostrel::pipeline {

namespace {

constexpr size_t RECYCLED_FROM = size_t{4} << 20;  // smaller images: OpenCV's own allocation
// Released blocks kept for reuse, at most: enough for the few sizes a
// capture goes through to come round again (a capture's corrected image and
// its turned copy, 32 MB each, its grey detail images, a strip's parts).
// More only held memory the scan had finished with, up to 220 MB of it.
constexpr size_t POOL_BYTES = size_t{96} << 20;

// Blocks are mapped from the system and unmapped when they leave the pool,
// rather than taken from the heap: a freed block of this size in a thread's
// heap stays resident until the heap happens to reuse it, so a smaller pool
// would have kept the same memory, only outside it. Aligned to huge pages.
uchar* map_block(size_t bytes) {
  const size_t length = bytes + HUGE_PAGE_BYTES;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  const uintptr_t end = aligned + bytes;
  if (aligned > start) (void)::munmap(p, aligned - start);
  if (start + length > end) (void)::munmap(reinterpret_cast<void*>(end), start + length - end);
  advise_huge_pages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<uchar*>(aligned);
}

void unmap_block(uchar* data, size_t bytes) { (void)::munmap(data, bytes); }

class RecyclingAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) {
        if (data0 && step[i] != cv::Mat::AUTO_STEP) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<size_t>(sizes[i]);
    }
    auto* u = new cv::UMatData(this);
    u->size = total;
    if (data0) {
      u->data = u->origdata = static_cast<uchar*>(data0);
      u->flags |= cv::UMatData::USER_ALLOCATED;
    } else {
      u->data = u->origdata = total >= RECYCLED_FROM ? take(total) : static_cast<uchar*>(cv::fastMalloc(total));
    }
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    CV_Assert(u->urefcount == 0);
    CV_Assert(u->refcount == 0);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
      if (u->size >= RECYCLED_FROM) {
        give_back(u->origdata, u->size);
      } else {
        cv::fastFree(u->origdata);
      }
      u->origdata = nullptr;
    }
    delete u;
  }

 private:
  struct Block {
    uchar* data;
    size_t bytes;
  };

  uchar* take(size_t total) const {
    const size_t bytes = in_huge_pages(total);
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < free_.size(); ++i) {
        if (free_[i].bytes == bytes) {
          uchar* data = free_[i].data;
          pooled_ -= bytes;
          free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
          return data;
        }
      }
    }
    uchar* p = map_block(bytes);
    if (p == nullptr) CV_Error(cv::Error::StsNoMem, "out of memory for an image");
    return p;
  }

 public:
  void keep() const {
    std::lock_guard lock(mutex_);
    ++keepers_;
    idle_ = false;
  }

  // The last keeper gone: the pool's blocks are freed, and later ones too.
  void unkeep() const {
    std::vector<Block> dropped;
    {
      std::lock_guard lock(mutex_);
      if (--keepers_ > 0) return;
      idle_ = true;
      dropped.swap(free_);
      pooled_ = 0;
    }
    for (const Block& b : dropped) unmap_block(b.data, b.bytes);
#if defined(__GLIBC__)
    // The scan's threads freed much more than these blocks (captures,
    // strips, tiles); hand the arenas' free pages back as well.
    malloc_trim(0);
#endif
  }

  size_t pooled() const {
    std::lock_guard lock(mutex_);
    return pooled_;
  }

 private:
  void give_back(uchar* data, size_t total) const {
    const size_t bytes = in_huge_pages(total);
    std::vector<Block> dropped;
    {
      std::lock_guard lock(mutex_);
      if (idle_) {
        dropped.push_back({data, bytes});
      } else {
        free_.push_back({data, bytes});
        pooled_ += bytes;
      }
      // Oldest blocks go first when the pool is full.
      while (pooled_ > POOL_BYTES) {
        dropped.push_back(free_.front());
        pooled_ -= free_.front().bytes;
        free_.erase(free_.begin());
      }
    }
    for (const Block& b : dropped) unmap_block(b.data, b.bytes);
  }

  mutable std::mutex mutex_;
  mutable std::vector<Block> free_;
  mutable size_t pooled_ = 0;
  mutable size_t keepers_ = 0;
  mutable bool idle_ = false;  // every keeper has gone
};

RecyclingAllocator& the_allocator() {
  // Never destroyed: images made through it may outlive every static.
  static auto* allocator = new RecyclingAllocator();
  return *allocator;
}

}  // namespace

RecycledImageKeeper::RecycledImageKeeper() { the_allocator().keep(); }
RecycledImageKeeper::RecycledImageKeeper(const RecycledImageKeeper&) { the_allocator().keep(); }
RecycledImageKeeper::~RecycledImageKeeper() { the_allocator().unkeep(); }

size_t recycled_pool_bytes() { return the_allocator().pooled(); }

size_t recycled_pool_limit() { return POOL_BYTES; }

cv::MatAllocator* recycling_allocator() { return &the_allocator(); }

cv::Mat recycled_image(int rows, int cols, int type) {
  cv::Mat image;
  make_recycled(image, rows, cols, type);
  return image;
}

void make_recycled(cv::Mat& image, int rows, int cols, int type) {
  if (image.rows == rows && image.cols == cols && image.type() == type && image.isContinuous() && image.u != nullptr)
    return;
  image.release();
  image.allocator = recycling_allocator();
  image.create(rows, cols, type);
}

}  // namespace ostrel::pipeline
