// The allocator of whole-frame pixel buffers. A std::vector<uint16_t> of a
// 5760 x 3840 frame otherwise zero-fills 130 MB on one thread before anyone
// writes a pixel, and faults it in 4 KiB pages. Here a value-less construct
// leaves the element uninitialised, so the threads that fill the buffer touch
// its pages first, in parallel; and large buffers ask for transparent huge
// pages, which cuts the page faults by a factor of 512.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ostrel {

inline constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// `bytes` rounded up to whole huge pages.
inline constexpr size_t in_huge_pages(size_t bytes) {
  return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

// Asks for transparent huge pages for the whole 2 MiB pages that lie inside
// [p, p + bytes). Advice only: without them the memory still works.
inline void advise_huge_pages(void* p, size_t bytes) {
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (start + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  const uintptr_t last = (start + bytes) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

template <typename T>
struct PixelBufferAllocator {
  using value_type = T;

  static constexpr size_t HUGE_PAGES_FROM = size_t{8} << 20;

  PixelBufferAllocator() noexcept = default;
  template <typename U>
  PixelBufferAllocator(const PixelBufferAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T) - HUGE_PAGE_BYTES) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= HUGE_PAGES_FROM) {
      const size_t rounded = in_huge_pages(bytes);
      p = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
      if (p != nullptr) advise_huge_pages(p, rounded);
    } else {
      p = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

template <typename T, typename U>
bool operator==(const PixelBufferAllocator<T>&, const PixelBufferAllocator<U>&) noexcept {
  return true;
}

}  // namespace ostrel
