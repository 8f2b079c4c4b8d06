// An archive entry's raw deflate stream made a chunk at a time on the
// process's pool, so that deflating keeps up with the disk: each chunk is
// deflated on its own, primed with the 32 KiB before it, and ends on a byte
// boundary (a sync flush), so the chunks joined in order, with a last empty
// block, are one conforming stream. The entry's bytes are read in order on
// the calling thread, a few chunks ahead of the one handed out.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::library {

// Fast: an archive of scans gains little from a slower level.
inline constexpr int archive_deflate_level = 1;

class ChunkedDeflate {
 public:
  // Fills `out` with up to `capacity` of the entry's next bytes; 0 at its end.
  using Reader = std::function<Result<size_t>(char* out, size_t capacity)>;

  ChunkedDeflate(Reader read, size_t chunk_bytes, int level = archive_deflate_level);
  ~ChunkedDeflate();  // waits for the chunks being deflated
  ChunkedDeflate(const ChunkedDeflate&) = delete;
  ChunkedDeflate& operator=(const ChunkedDeflate&) = delete;

  // The stream's next piece, valid until the next call; empty once the
  // stream is whole. Errors: the reader's, and zlib's.
  Result<std::string_view> next();
  // The CRC-32 and the length of the bytes read, once the stream is whole.
  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }

 private:
  struct Chunk;
  Result<void> read_ahead();

  Reader read_;
  const size_t chunk_bytes_;
  const int level_;
  const size_t ahead_;
  std::deque<std::shared_ptr<Chunk>> chunks_;  // in the stream's order
  std::string dictionary_;                      // the last 32 KiB read
  std::string piece_;                           // the piece handed out last
  bool read_all_ = false;
  bool ended_ = false;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

}  // namespace ostrel::library
