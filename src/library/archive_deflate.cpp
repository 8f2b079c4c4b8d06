/*
 * Each call of next() tops up a queue of chunks, starting a pool task for each as it is read, then
 * waits for the front one and hands out its output. The queue, the dictionary and the running CRC
 * belong to the calling thread, while a task works on its own Chunk alone. The queue's order, not
 * the order in which tasks finish, sets the order of the stream.
 */
#include "library/archive_deflate.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <zlib.h>

#include <algorithm>

namespace ostrel::library {

namespace {

constexpr size_t deflate_window_bytes = size_t{1} << 15;

// BFINAL set, fixed codes, the end-of-block code: the empty last block.
constexpr std::string_view last_empty_block("\x03\x00", 2);

}  // namespace

// The calling thread fills the input, dictionary and length before the task starts, and may read
// the output, crc and failure only after group.wait().
struct ChunkedDeflate::Chunk {
  std::string input;
  std::string dictionary;
  std::string output;
  uint32_t crc = 0;
  size_t length = 0;     // of the input
  std::string failure;  // zlib's complaint, when it had one
  tbb::task_group group;

  void deflate_it(int level) {
    crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    z_stream z{};
    // Negative window bits ask zlib for raw deflate, without a header or trailer that would break
    // the joined stream.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      failure = "deflate could not start";
      return;
    }
    if (!dictionary.empty() &&
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size())) !=
            Z_OK)
      failure = "deflate refused its dictionary";
    // deflateBound leaves no room for the sync flush's empty block.
    output.resize(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(output.data());
    z.avail_out = static_cast<uInt>(output.size());
    // A sync flush, unlike Z_FINISH, marks no block as the last, so the next chunk's blocks can
    // follow.
    const int flushed = deflate(&z, Z_SYNC_FLUSH);
    if (failure.empty() && (flushed != Z_OK || z.avail_in != 0)) failure = "deflate did not take the whole chunk";
    output.resize(output.size() - z.avail_out);
    deflateEnd(&z);
    input.clear();
    input.shrink_to_fit();
  }
};

ChunkedDeflate::ChunkedDeflate(Reader read, size_t chunk_bytes, int level)
    : read_(std::move(read)),
      chunk_bytes_(std::max<size_t>(chunk_bytes, 1)),
      level_(level),
      ahead_(2 * static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()))) {}

ChunkedDeflate::~ChunkedDeflate() {
  // The tasks hold plain pointers to their chunks, so none may be freed while its task runs.
  for (auto& chunk : chunks_) chunk->group.wait();
}

Result<void> ChunkedDeflate::read_ahead() {
  while (!read_all_ && chunks_.size() < ahead_) {
    auto chunk = std::make_shared<Chunk>();
    chunk->input.resize(chunk_bytes_);
    size_t have = 0;
    // A short read is not the end: only a read of nothing is.
    while (have < chunk_bytes_) {
      const size_t n = OSTREL_TRY(read_(chunk->input.data() + have, chunk_bytes_ - have));
      if (n == 0) {
        read_all_ = true;
        break;
      }
      have += n;
    }
    chunk->input.resize(have);
    chunk->length = have;
    // The input ended exactly at a chunk's edge, so there is nothing to queue.
    if (have == 0) break;
    size_ += have;
    chunk->dictionary = dictionary_;
    if (have >= deflate_window_bytes) {
      dictionary_.assign(chunk->input, have - deflate_window_bytes, deflate_window_bytes);
    } else {
      // Short chunks add up: two of 20,000 bytes make 40,000, and the oldest 7,232 are dropped.
      dictionary_ += chunk->input;
      if (dictionary_.size() > deflate_window_bytes) dictionary_.erase(0, dictionary_.size() - deflate_window_bytes);
    }
    Chunk* raw = chunk.get();
    const int level = level_;
    // Starts last, because the task clears the input from which the dictionary was just taken.
    raw->group.run([raw, level] { raw->deflate_it(level); });
    chunks_.push_back(std::move(chunk));
  }
  return {};
}

Result<std::string_view> ChunkedDeflate::next() {
  if (ended_) return std::string_view();
  OSTREL_TRY(read_ahead());
  if (chunks_.empty()) {
    ended_ = true;
    return last_empty_block;
  }
  std::shared_ptr<Chunk> chunk = std::move(chunks_.front());
  chunks_.pop_front();
  chunk->group.wait();
  if (!chunk->failure.empty()) return fail_fmt("cannot deflate: {}", chunk->failure);
  // Each chunk's CRC starts from 0; joining them needs the stream's order and the chunk's input
  // length.
  crc_ = static_cast<uint32_t>(::crc32_combine(crc_, chunk->crc, static_cast<z_off_t>(chunk->length)));
  piece_ = std::move(chunk->output);
  return std::string_view(piece_);
}

}  // namespace ostrel::library
