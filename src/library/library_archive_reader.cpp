/*
 * Lets archive entries and the files of a library folder be read in the same way.
 * open_transfer_reader sets up one of the two sources, open_transfer_entry turns an item into an
 * EntryReader on it, and read is then called until it returns 0. An EntryReader holds either a zip
 * entry or a file descriptor, told apart by whether file_ is null. An entry must be read while the
 * ZipArchive it came from is still open.
 */
#include "library/library_archive_reader.h"

#include "library/file_errors.h"
#include "library/library_archive_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace ostrel::library {

namespace {

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

// The source is left with a null handle, so the handle is discarded only once.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) zip_discard(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  // zip_discard closes without writing anything back, which suits an archive opened read-only.
  if (handle_ != nullptr) zip_discard(handle_);
}

uint64_t ZipArchive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(handle_, 0);
  // libzip answers -1 for a null handle, so a moved-from archive counts as having no entries.
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Result<ZipArchive> open_library_archive(const std::filesystem::path& path) {
  const std::string not_zip = fmt::format("{} is not a readable .zip file", path.string());
  auto opened = open_regular_file(path);
  if (!opened) {
    // An error of 0 means the path was opened to something other than a regular file; other values
    // are errno codes.
    if (opened.error() == 0) return fail(Error(not_zip, Error("it is not a regular file")));
    return fail(path_error(fmt::format("cannot open {}", path.string()), opened.error()));
  }
  UniqueFd fd = std::move(opened->fd);

  // The stream's own 8 KiB buffer stands in front of the archive reader.
  FILE* stream = ::fdopen(fd.get(), "rb");
  if (stream == nullptr) return fail(path_error(fmt::format("cannot open {}", path.string()), errno));
  // From here fclose closes the descriptor; if `fd` kept it too, it would be closed twice.
  fd.release();  // the stream owns it now
  ::setvbuf(stream, nullptr, _IOFBF, 8192);
  zip_error_t error;
  zip_error_init(&error);
  // Start 0 and length -1 cover the whole file. On success the source owns the stream; on failure
  // the stream is still ours to close.
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    ::fclose(stream);
    // The text belongs to `error`, so it is copied into the Error before zip_error_fini frees it.
    Error e(not_zip, Error(zip_error_text(&error)));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  // The archive takes over the source only on success, so the failure branch must free it.
  zip_t* handle = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (handle == nullptr) {
    zip_source_free(source);  // closes the stream
    Error e(not_zip, Error(zip_error_text(&error)));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_error_fini(&error);
  return ZipArchive(handle);
}

EntryReader::EntryReader(EntryReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      remaining_(other.remaining_),
      recorded_(other.recorded_) {}

EntryReader& EntryReader::operator=(EntryReader&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    remaining_ = other.remaining_;
    recorded_ = other.recorded_;
  }
  return *this;
}

EntryReader::~EntryReader() {
  if (file_ != nullptr) zip_fclose(file_);
}

EntryReader EntryReader::from_archive(zip_file* file, std::string path, uint64_t recorded_size) {
  EntryReader r;
  r.file_ = file;
  r.path_ = std::move(path);
  r.remaining_ = recorded_size;
  r.recorded_ = recorded_size;
  return r;
}

// The size is only a hint for this kind: read does not hold a file to it, and a file that has
// grown is read to its real end.
EntryReader EntryReader::from_file(UniqueFd fd, uint64_t size) {
  EntryReader r;
  r.fd_ = std::move(fd);
  r.recorded_ = size;
  return r;
}

// Archive entries have no descriptor, so they give none.
std::optional<std::time_t> EntryReader::modified() const {
  struct stat st {};
  if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

Result<size_t> EntryReader::read(char* buf, size_t len) {
  if (len == 0) return size_t{0};
  if (file_ == nullptr) {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf, len);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fail(os_error_text(errno));
    }
  }
  // Ask for one byte more than may come, so that an entry longer than its
  // record shows at once, before its excess is handed on.
  const uint64_t want = std::min<uint64_t>(len, remaining_ + 1);
  const zip_int64_t n = zip_fread(file_, buf, want);
  if (n < 0) return fail(zip_error_text(zip_file_get_error(file_)));
  const auto got = static_cast<uint64_t>(n);
  // With 10 bytes remaining and a 4096-byte buffer, 11 are asked for: getting 11 fails, getting 10
  // leaves 0, and the next call asks for one byte to find the end. Only excess is caught here;
  // copy_item compares the total itself.
  if (got > remaining_)
    return fail_fmt("{} holds more than the {} bytes the archive records for it", path_, recorded_);
  remaining_ -= got;
  return static_cast<size_t>(got);
}

// The index alone picks the entry, and `path` only names it in errors, so two entries of the same
// name stay distinct.
Result<EntryReader> open_archive_entry(const ZipArchive& archive, uint64_t index, const std::string& path) {
  const std::string message = fmt::format("cannot read {} from the archive", path);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive.get(), index, 0, &st) != 0)
    return fail(Error(message, Error(zip_error_text(zip_get_error(archive.get())))));
  zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
  if (file == nullptr) return fail(Error(message, Error(zip_error_text(zip_get_error(archive.get())))));
  // A directory that records no size is read as empty.
  const uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  // With a size of 0, an entry that does hold bytes fails at its first read.
  return EntryReader::from_archive(file, path, size);
}

// For a folder nothing is opened yet, so a missing root shows only when the first item is opened.
Result<TransferReader> open_transfer_reader(bool is_archive, const std::string& source, const std::string& root) {
  TransferReader reader;
  if (is_archive) reader.archive = OSTREL_TRY(open_library_archive(source));
  else reader.folder = root;
  return reader;
}

Result<EntryReader> open_transfer_entry(const TransferReader& reader, const TransferItem& item) {
  if (reader.archive) {
    // Only the presence of an index is checked; the item must come from the inventory of this same
    // archive.
    if (!item.entry_index) return fail("entry is not from this archive");
    return open_archive_entry(*reader.archive, *item.entry_index, item.path);
  }
  const auto path = OSTREL_TRY(join_archive_path(reader.folder, item.path));
  const std::string message = fmt::format("cannot read {}", path.string());
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error() == 0) return fail(Error(message, Error(fmt::format("{} is not a regular file.", path.string()))));
    return fail(path_error(message, opened.error()));
  }
  return EntryReader::from_file(std::move(opened->fd), opened->size);
}

Result<std::string> read_up_to(EntryReader& reader, uint64_t cap) {
  // Room for the expected size and one byte more, so that the end shows
  // without growing the text; content that differs from it still reads.
  std::string out;
  size_t filled = 0;
  // An expected size of 100 gives 101 bytes: one read may fill 100, and the next finds the end in
  // the spare byte.
  out.resize(static_cast<size_t>(std::min<uint64_t>(reader.expected_size() + 1, cap)));
  while (filled < cap) {
    // Reached when the content outgrows its expected size: a full 101 bytes become 65536, then
    // 131072, never past `cap`. Content longer than `cap` is cut there without an error.
    if (filled == out.size()) out.resize(static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(2 * filled, 65536), cap)));
    const size_t n = OSTREL_TRY(reader.read(out.data() + filled, out.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  out.resize(filled);
  return out;
}

Result<std::string> read_transfer_entry(const TransferReader& reader, const TransferItem& item) {
  auto entry = OSTREL_TRY(open_transfer_entry(reader, item));
  return read_up_to(entry, transfer_entry_read_cap);
}

}  // namespace ostrel::library
