#include "library/archive_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

namespace ostrel::library {
namespace {

// Bytes that deflate finds something in: runs of a slowly moving value
// with noise in their low bits, as an infrared scan's samples are.
std::string scan_like_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>(((i / 4096) * 7 + (i % 2 == 0 ? random() % 8 : 0x40)) & 0xff);
  return out;
}

// Bytes whose matches reach back across a chunk's start: stretches of
// 2,000 random bytes, each given three times in a row. The random bytes
// match nothing nearer, so a chunk that begins inside a stretch's second
// or third copy is deflated against the chunk before it, and inflates
// back to its bytes only when deflate was primed with that chunk's true
// last 32 KiB.
std::string repeating_bytes(size_t size, unsigned seed) {
  constexpr size_t stretch = 2000;
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = (i / stretch) % 3 == 0 ? static_cast<char>(random() & 0xff) : out[i - stretch];
  return out;
}

// The raw deflate stream inflated: the bytes, and whether it ended with its
// last block (and nothing after it).
std::pair<std::string, bool> inflate_raw(const std::string& stream) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  std::string buffer(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  const bool ended = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return {out, ended};
}

// A reader over `bytes` that hands out at most `most` at a time.
ChunkedDeflate::Reader reader_of(const std::string& bytes, size_t most, size_t& at) {
  return [&bytes, most, &at](char* out, size_t capacity) -> Result<size_t> {
    const size_t n = std::min({capacity, most, bytes.size() - at});
    std::copy_n(bytes.data() + at, n, out);
    at += n;
    return n;
  };
}

// Chunks deflated apart, joined, inflate to the bytes read, with their
// CRC-32 and length: empty, below one chunk, on and about the chunk's
// bounds, many chunks, and reads shorter than a chunk; of scan-like bytes
// and of bytes that repeat across the chunks' bounds.
TEST(ArchiveDeflate, ChunksJoinIntoOneStreamOfTheBytes) {
  constexpr size_t chunk = 64 * 1024;
  struct Case {
    size_t size;
    size_t most;  // the longest read the reader gives
  };
  for (const Case& c : std::vector<Case>{{0, chunk},
                                         {1, chunk},
                                         {chunk - 1, chunk},
                                         {chunk, chunk},
                                         {chunk + 1, chunk},
                                         {40 * chunk + 12345, chunk},
                                         {9 * chunk + 7, 10000}}) {
    for (const bool repeating : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.size << (repeating ? " repeating" : " scan-like")
                                      << " bytes, reads of at most " << c.most);
      const std::string bytes = repeating ? repeating_bytes(c.size, static_cast<unsigned>(c.size))
                                          : scan_like_bytes(c.size, static_cast<unsigned>(c.size));
      size_t at = 0;
      ChunkedDeflate deflate(reader_of(bytes, c.most, at), chunk);
      std::string stream;
      for (;;) {
        auto piece = deflate.next();
        ASSERT_TRUE(piece.ok()) << piece.error().message;
        if (piece.value().empty()) break;
        stream += piece.value();
      }
      const auto [inflated, ended] = inflate_raw(stream);
      EXPECT_TRUE(ended) << "the stream has no last block";
      EXPECT_TRUE(inflated == bytes) << "inflated " << inflated.size() << " bytes";
      EXPECT_EQ(deflate.size(), bytes.size());
      EXPECT_EQ(deflate.crc(), static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                             static_cast<uInt>(bytes.size()))));
      if (c.size > chunk) EXPECT_LT(stream.size(), bytes.size() / 2) << "deflate found nothing";
    }
  }
}

// A failing read is the stream's error, after the chunks read before it.
TEST(ArchiveDeflate, AFailedReadIsTheStreamsError) {
  constexpr size_t chunk = 4096;
  const std::string bytes = scan_like_bytes(3 * chunk, 1);
  size_t at = 0;
  ChunkedDeflate deflate(
      [&](char* out, size_t capacity) -> Result<size_t> {
        if (at >= 2 * chunk) return fail("the disk went away");
        const size_t n = std::min(capacity, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, out);
        at += n;
        return n;
      },
      chunk);
  std::optional<std::string> error;
  for (int pieces = 0; pieces < 100 && !error; ++pieces) {
    auto piece = deflate.next();
    if (!piece.ok()) error = piece.error().message;
    else if (piece.value().empty()) break;
  }
  EXPECT_EQ(error, "the disk went away");
}

}  // namespace
}  // namespace ostrel::library
