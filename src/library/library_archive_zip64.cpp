/*
 * Patches a finished ZIP file in place so that its large entries carry 64-bit sizes in both of
 * their headers. add_large_file_records finds the central directory through the end records,
 * rebuilds it in memory entry by entry, and has mark_local_header alter the matching local header
 * on disk as it goes. The grown directory and the end records are then written over the old ones.
 * An error on the way can leave the file partly changed, so the result is usable only after
 * success.
 */
#include "library/library_archive_zip64.h"

#include "library/library_archive_entry.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace ostrel::library {

namespace {

constexpr uint32_t local_signature = 0x04034b50;
constexpr uint32_t central_signature = 0x02014b50;
constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t end64_signature = 0x06064b50;
constexpr uint32_t locator_signature = 0x07064b50;
constexpr uint16_t zip64_field_id = 0x0001;
constexpr uint16_t zip64_version = 45;
constexpr size_t central_fixed = 46;
constexpr size_t local_fixed = 30;
constexpr size_t end_fixed = 22;
constexpr size_t locator_fixed = 20;
constexpr uint32_t all_ones = 0xFFFFFFFF;

// Reads n bytes (at most 8) as a little-endian number: 50 4B 03 04 gives 0x04034B50. Nothing is
// checked here, so at + n must lie within b.
uint64_t get(const std::string& b, size_t at, size_t n) {
  uint64_t v = 0;
  // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended and set all the
  // higher bits.
  for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

// Overwrites n bytes in place and drops the bits of v that do not fit, so callers make sure of the
// range first.
void put(std::string& b, size_t at, size_t n, uint64_t v) {
  for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string le(size_t n, uint64_t v) {
  std::string b(n, '\0');
  put(b, 0, n, v);
  return b;
}

Failure<Error> damaged(const char* what) {
  return fail_fmt("the archive just written is not as expected ({}); it was not finished", what);
}

// Gives exactly `length` bytes or fails. The buffer is allocated before anything is read, so
// callers first hold the length against the archive's size.
Result<std::string> read_at(int fd, uint64_t offset, uint64_t length) {
  std::string b(static_cast<size_t>(length), '\0');
  for (size_t done = 0; done < b.size();) {
    const ssize_t n = ::pread(fd, b.data() + done, b.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    // The end of the file must be an error, or the loop would repeat forever without progress.
    if (n == 0) return damaged("it ends early");
    done += static_cast<size_t>(n);
  }
  return b;
}

Result<void> write_at(int fd, uint64_t offset, const std::string& b) {
  for (size_t done = 0; done < b.size();) {
    const ssize_t n = ::pwrite(fd, b.data() + done, b.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

// The extra field `id` among the `length` bytes at `at`: the offset of its
// data and its length, or none.
std::optional<std::pair<size_t, size_t>> find_field(const std::string& b, size_t at, size_t length, uint16_t id) {
  for (size_t p = at; p + 4 <= at + length;) {
    const auto field = static_cast<uint16_t>(get(b, p, 2));
    const auto size = static_cast<size_t>(get(b, p + 2, 2));
    // A field that claims more bytes than the block has left ends the search, which keeps the
    // returned range inside the block.
    if (p + 4 + size > at + length) return std::nullopt;
    if (field == id) return std::pair{p + 4, size};
    p += 4 + size;
  }
  return std::nullopt;
}

// The local header at `offset` given 0xFFFFFFFF sizes, which its ZIP64
// field (that the writer put there when asked) now stands for.
Result<void> mark_local_header(int fd, uint64_t offset, uint64_t archive_size) {
  // The first test keeps the unsigned subtraction in the second from wrapping round.
  if (offset > archive_size || archive_size - offset < local_fixed) return damaged("a local header lies outside");
  std::string head = OSTREL_TRY(read_at(fd, offset, local_fixed));
  if (get(head, 0, 4) != local_signature) return damaged("no local header where the directory says");
  const uint64_t name = get(head, 26, 2);
  const uint64_t extra = get(head, 28, 2);
  if (archive_size - offset - local_fixed < name + extra) return damaged("a local header runs past the end");
  const std::string fields = OSTREL_TRY(read_at(fd, offset + local_fixed + name, extra));
  const auto zip64 = find_field(fields, 0, fields.size(), zip64_field_id);
  // Two 8-byte sizes need 16 bytes. The field cannot be added here, because a longer local header
  // would have to push the entry's data along.
  if (!zip64 || zip64->second < 16) return damaged("a large entry's local header has no ZIP64 field");
  if (get(head, 4, 2) < zip64_version) put(head, 4, 2, zip64_version);
  put(head, 18, 4, all_ones);
  put(head, 22, 4, all_ones);
  // Only the 30 fixed bytes go back; the name and the extra fields behind them stay as they are.
  return write_at(fd, offset, head);
}

}  // namespace

Result<void> add_large_file_records(int fd, uint64_t size) {
  if (size < end_fixed) return damaged("it is too short");
  // The end record is looked for only in the last 22 bytes, which is why an archive comment is
  // refused.
  const std::string end = OSTREL_TRY(read_at(fd, size - end_fixed, end_fixed));
  if (get(end, 0, 4) != end_signature || get(end, 20, 2) != 0) return damaged("no end record at its end");

  // With ZIP64 end records the directory's place is theirs to say.
  std::optional<uint64_t> end64_at;
  uint64_t directory_at = get(end, 16, 4);
  uint64_t directory_size = get(end, 12, 4);
  std::string end64;
  if (size >= end_fixed + locator_fixed) {
    const std::string locator = OSTREL_TRY(read_at(fd, size - end_fixed - locator_fixed, locator_fixed));
    if (get(locator, 0, 4) == locator_signature) {
      end64_at = get(locator, 8, 8);
      // The 56 bytes cover the directory's size at 40 and its offset at 48, 8 bytes each. The
      // first comparison keeps the subtraction from wrapping.
      if (*end64_at > size - end_fixed - locator_fixed || size - end_fixed - locator_fixed - *end64_at < 56)
        return damaged("its ZIP64 end record lies outside");
      end64 = OSTREL_TRY(read_at(fd, *end64_at, size - end_fixed - locator_fixed - *end64_at));
      if (get(end64, 0, 4) != end64_signature) return damaged("no ZIP64 end record where its locator says");
      directory_size = get(end64, 40, 8);
      directory_at = get(end64, 48, 8);
    }
  }
  const uint64_t records_at = end64_at.value_or(size - end_fixed);
  // The directory must touch the end records, since everything from directory_at on is replaced
  // later and bytes in a gap would be lost. A directory of 300 bytes at 1000 needs its records at
  // 1300.
  if (directory_at > records_at || records_at - directory_at != directory_size)
    return damaged("its directory is not where its end record says");

  const std::string directory = OSTREL_TRY(read_at(fd, directory_at, directory_size));
  std::string mended;
  mended.reserve(directory.size());
  bool changed = false;
  for (size_t p = 0; p < directory.size();) {
    if (directory.size() - p < central_fixed || get(directory, p, 4) != central_signature)
      return damaged("a central header is broken");
    const size_t name = get(directory, p + 28, 2);
    const size_t extra = get(directory, p + 30, 2);
    const size_t comment = get(directory, p + 32, 2);
    const size_t length = central_fixed + name + extra + comment;
    if (directory.size() - p < length) return damaged("a central header runs past the directory");
    std::string header = directory.substr(p, length);
    p += length;
    const auto zip64 = find_field(header, central_fixed + name, extra, zip64_field_id);
    const uint64_t uncompressed = get(header, 24, 4);
    // A ZIP64 field there already, or a size that could not be held in 32
    // bits without one, means the writer has seen to the entry.
    if (zip64 || uncompressed == all_ones || uncompressed <= large_file_threshold || extra + 20 > 0xFFFF) {
      // Also copied unchanged is an entry whose extra block has no room for 20 more bytes in its
      // 16-bit length: 65,515 still fits, 65,516 does not.
      mended += header;
      continue;
    }
    // With no ZIP64 field, the 32-bit offset is the real one. Passing directory_at as the limit
    // makes the local header lie wholly before the directory.
    OSTREL_TRY(mark_local_header(fd, get(header, 42, 4), directory_at));
    // Must be read before the next line overwrites it.
    const uint64_t compressed = get(header, 20, 4);
    put(header, 20, 4, all_ones);
    put(header, 24, 4, all_ones);
    if (get(header, 6, 2) < zip64_version) put(header, 6, 2, zip64_version);
    put(header, 30, 2, extra + 20);
    // The new field goes behind the existing extra fields and before the entry's comment: 4 bytes
    // of id and length, then 16 of data, the uncompressed size first.
    header.insert(central_fixed + name + extra,
                  le(2, zip64_field_id) + le(2, 16) + le(8, uncompressed) + le(8, compressed));
    mended += header;
    changed = true;
  }
  if (!changed) return {};

  // The directory grew: the end records move behind it and say its size.
  std::string tail = mended;
  if (end64_at) {
    put(end64, 40, 8, mended.size());
    // The directory keeps its start, so only its size and the place of the ZIP64 end record
    // change. If 300 bytes at 1000 grow by two fields to 340, that record moves from 1300 to 1340.
    const uint64_t moved = directory_at + mended.size();
    tail += end64;
    std::string locator = OSTREL_TRY(read_at(fd, size - end_fixed - locator_fixed, locator_fixed));
    put(locator, 8, 8, moved);
    tail += locator;
  }
  std::string new_end = end;
  // All ones here means that the ZIP64 record holds the size, so the field is left alone. A real
  // size of 0xFFFFFFFF is refused below because it would read as that mark.
  if (get(end, 12, 4) != all_ones) {
    if (mended.size() >= all_ones) return damaged("its directory outgrows its end record");
    put(new_end, 12, 4, mended.size());
  }
  tail += new_end;
  // The tail is longer than what it replaces, so it covers the old end records completely and the
  // file needs no truncation.
  return write_at(fd, directory_at, tail);
}

}  // namespace ostrel::library
