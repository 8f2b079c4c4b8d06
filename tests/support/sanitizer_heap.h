// Whether this program is built with the address sanitizer, and its count of
// the heap in use. Under the sanitizer its own allocator serves every
// allocation (malloc's statistics stay at 0), and the resident size also
// holds its shadow of every byte and the freed blocks it keeps back to catch
// late uses: a test that bounds memory reads the sanitizer's count there.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_HEAP_OF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_HEAP_OF_ASAN 1
#endif
#endif

#ifdef OSTREL_HEAP_OF_ASAN
// The sanitizer runtime's count of the bytes allocated and not yet freed
// (GCC ships no header for its interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
