// Reading a transfer source: a library archive (a ZIP file) or a library
// folder. Items are read as streams of bytes (open_transfer_entry), or
// whole when they are small JSON files (read_transfer_entry, capped).
//
// An archive is outside input: an entry is never read past the size that
// the archive's central directory records for it, so an archive that lies
// about its sizes cannot fill a disk that was judged to have room.
#pragma once

#include "base/file_io.h"
#include "base/result.h"
#include "library/library_transfer_records.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct zip;
struct zip_file;

namespace ostrel::library {

// An open ZIP archive with its central directory read; move-only.
class ZipArchive {
 public:
  ZipArchive() = default;
  explicit ZipArchive(zip* handle) : handle_(handle) {}
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  [[nodiscard]] zip* get() const { return handle_; }
  [[nodiscard]] uint64_t entry_count() const;

 private:
  zip* handle_ = nullptr;
};

// Errors: "cannot open {}" (cause: the system error), or "{} is not a
// readable .zip file" (cause: the reader's error, or that the path is not a
// regular file).
Result<ZipArchive> open_library_archive(const std::filesystem::path& path);

// A stream of one item's bytes, from an archive entry or a file. Move-only.
class EntryReader {
 public:
  EntryReader() = default;
  EntryReader(EntryReader&& other) noexcept;
  EntryReader& operator=(EntryReader&& other) noexcept;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  ~EntryReader();

  // Up to `len` bytes into `buf`; 0 at the end. Interrupted reads are
  // repeated. An archive entry that yields more than its recorded size
  // fails ("{} holds more than the {} bytes the archive records for it").
  Result<size_t> read(char* buf, size_t len);

  // The size the item should have: the archive's record, or the file's
  // size when it was opened; what the reader gives may still differ.
  [[nodiscard]] uint64_t expected_size() const { return recorded_; }
  // A file's last modification, as the open file tells it; none for an
  // archive entry or when it cannot be read.
  [[nodiscard]] std::optional<std::time_t> modified() const;

  static EntryReader from_archive(zip_file* file, std::string path, uint64_t recorded_size);
  static EntryReader from_file(UniqueFd fd, uint64_t size);

 private:
  zip_file* file_ = nullptr;
  UniqueFd fd_;
  std::string path_;
  uint64_t remaining_ = 0;
  uint64_t recorded_ = 0;
};

// Opens entry `index` of the archive. Error: "cannot read {} from the
// archive" with `path`, caused by the reader's error.
Result<EntryReader> open_archive_entry(const ZipArchive& archive, uint64_t index, const std::string& path);

// A source opened for reading: the archive, or the folder the inventory
// was read from.
struct TransferReader {
  std::optional<ZipArchive> archive;
  std::filesystem::path folder;  // when `archive` is none
};

// For an archive opens `source` (open_library_archive's errors); for a
// folder keeps `root` and touches nothing.
Result<TransferReader> open_transfer_reader(bool is_archive, const std::string& source, const std::string& root);

// Errors: "entry is not from this archive" (an item without an entry index
// read from an archive); "cannot read {} from the archive"; join_archive_path's
// error; "cannot read {}" with the joined path, caused by the system error
// (or by its not being a regular file).
Result<EntryReader> open_transfer_entry(const TransferReader& reader, const TransferItem& item);

// The most read_transfer_entry reads; longer content is cut there.
inline constexpr uint64_t transfer_entry_read_cap = 67'108'864;

// The item's content, at most transfer_entry_read_cap bytes of it.
Result<std::string> read_transfer_entry(const TransferReader& reader, const TransferItem& item);

// Reads `reader` to its end or to `cap` bytes, whichever comes first.
Result<std::string> read_up_to(EntryReader& reader, uint64_t cap);

}  // namespace ostrel::library
