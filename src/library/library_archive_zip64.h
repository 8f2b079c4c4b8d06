// The large-file (ZIP64) records of an archive's big entries. The archive
// writer adds them by itself only where a size or an offset no longer fits
// in 32 bits (from 4 GiB on), and in the local header alone when asked; an
// entry above 2^31 - 1 bytes must carry them in both headers, since readers
// that take the 32-bit sizes as signed fail on it otherwise.
#pragma once

#include "base/result.h"

#include <cstdint>

namespace ostrel::library {

// Mends the archive that the working file `fd` holds whole (`size` bytes,
// central directory and end records last, no archive comment): every
// entry whose uncompressed size is above large_file_threshold and whose
// central header has no ZIP64 field gets one (both sizes, 64-bit, with the
// 32-bit fields set to 0xFFFFFFFF and version needed 45), and its local
// header, which already holds such a field, has its 32-bit sizes set to
// 0xFFFFFFFF too. The central directory grows by 20 bytes for each, and the
// end records after it follow. The file is not synced.
Result<void> add_large_file_records(int fd, uint64_t size);

}  // namespace ostrel::library
