#include "library/library_archive_export.h"

#include "library/archive_deflate.h"
#include "library/file_errors.h"
#include "library/last_exports.h"
#include "library/library_archive_entry.h"
#include "library/library_archive_reader.h"
#include "library/library_archive_zip64.h"
#include "library/library_manifest.h"
#include "library/transfer_copy.h"
#include "library/tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

namespace ostrel::library {

namespace fs = std::filesystem;

namespace {

// What the first failure inside the archive writer's callbacks was; the
// writer itself only knows that a read or a write failed.
struct RunFailure {
  std::optional<Error> first;
  void note(Error e) {
    if (!first) first = std::move(e);
  }
};

// The working file as the archive writer sees it: a seekable file written
// through a 1 MiB buffer, so the archive reaches the disk in large blocks.
// The writer goes back only to complete an entry's local header.
class ArchiveFile {
 public:
  ArchiveFile(UniqueFd fd, fs::path path, RunFailure& failure)
      : fd_(std::move(fd)),
        path_(std::move(path)),
        failure_(failure),
        buffer_(std::make_unique<char[]>(transfer_chunk_bytes)) {
    zip_error_init(&error_);
  }
  ~ArchiveFile() { zip_error_fini(&error_); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveFile*>(self)->handle(data, len, cmd);
  }

  [[nodiscard]] int fd() const { return fd_.get(); }
  UniqueFd take_fd() { return std::move(fd_); }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      case ZIP_SOURCE_STAT: {
        // Before writing, there is no archive yet: the writer starts a new one.
        if (!writing_) {
          zip_error_set(&error_, ZIP_ER_READ, ENOENT);
          return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = end_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_ROLLBACK_WRITE:  // the export removes the working file
        return 0;
      case ZIP_SOURCE_READ:  // the new archive is never read back
      case ZIP_SOURCE_TELL: return 0;
      case ZIP_SOURCE_SEEK: return 0;
      case ZIP_SOURCE_BEGIN_WRITE: writing_ = true; return 0;
      case ZIP_SOURCE_WRITE: return write(static_cast<const char*>(data), len);
      case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(offset_ + used_);
      case ZIP_SOURCE_SEEK_WRITE: {
        if (!flush()) return -1;
        const zip_int64_t to = zip_source_seek_compute_offset(offset_, end_, data, len, &error_);
        if (to < 0) return -1;
        offset_ = static_cast<uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_COMMIT_WRITE: return flush() && add_records() && sync() ? 0 : -1;
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
      default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  zip_int64_t write(const char* data, zip_uint64_t len) {
    if (used_ + len > transfer_chunk_bytes && !flush()) return -1;
    if (len >= transfer_chunk_bytes) {
      if (!put(data, len)) return -1;
    } else {
      std::memcpy(buffer_.get() + used_, data, len);
      used_ += len;
      end_ = std::max(end_, offset_ + used_);
    }
    return static_cast<zip_int64_t>(len);
  }

  bool flush() {
    if (used_ == 0) return true;
    const size_t n = used_;
    used_ = 0;
    return put(buffer_.get(), n);
  }

  // Writes at the current offset and moves past it.
  bool put(const char* data, uint64_t len) {
    for (uint64_t done = 0; done < len;) {
      const ssize_t n = ::pwrite(fd_.get(), data + done, len - done, static_cast<off_t>(offset_ + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      done += static_cast<uint64_t>(n);
    }
    offset_ += len;
    end_ = std::max(end_, offset_);
    behind_.written_up_to(fd_.get(), offset_);
    return true;
  }

  bool add_records() {
    auto added = add_large_file_records(fd_.get(), end_);
    if (added) return true;
    failure_.note(Error(fmt::format("cannot write {}", path_.string()), std::move(added).error()));
    zip_error_set(&error_, ZIP_ER_WRITE, 0);
    return false;
  }

  bool sync() {
    while (::fsync(fd_.get()) != 0)
      if (errno != EINTR) return failed(errno);
    return true;
  }

  bool failed(int err) {
    failure_.note(path_error(fmt::format("cannot write {}", path_.string()), err));
    zip_error_set(&error_, ZIP_ER_WRITE, err);
    return false;
  }

  UniqueFd fd_;
  fs::path path_;
  RunFailure& failure_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;      // bytes in the buffer, which starts at offset_
  uint64_t offset_ = 0;  // where the buffer's first byte goes in the file
  uint64_t end_ = 0;     // the file's size as written so far
  WriteBehind behind_;
  bool writing_ = false;
  zip_error_t error_;
};

// One library file as an entry's content. The file is opened when the
// writer comes to the entry, so a library of thousands of files does not
// hold them all open at once. An entry to be deflated is handed to the
// writer deflated already, made chunk by chunk on the process's pool
// (archive_deflate.h): the writer's own deflate, on its one thread, took
// the time of a single-core gzip.
class LibraryFileSource {
 public:
  // A large file's size is kept from the writer, which then gives its local
  // header the ZIP64 field (add_large_file_records sees to the central one).
  LibraryFileSource(const TransferReader& reader, const TransferItem& item, uint64_t size, bool large_file,
                    bool stored, std::optional<std::time_t> modified, TransferProgress& progress, RunFailure& failure,
                    char* buffer)
      : reader_(reader),
        item_(item),
        size_(size),
        large_file_(large_file),
        stored_(stored),
        modified_(modified),
        progress_(progress),
        failure_(failure),
        buffer_(buffer) {
    zip_error_init(&error_);
  }
  ~LibraryFileSource() { zip_error_fini(&error_); }
  LibraryFileSource(const LibraryFileSource&) = delete;
  LibraryFileSource& operator=(const LibraryFileSource&) = delete;

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<LibraryFileSource*>(self)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        if (!large_file_) {
          st->size = size_;
          st->valid |= ZIP_STAT_SIZE;
        }
        if (!stored_) {
          // Already deflated: the writer copies it as it comes.
          st->comp_method = ZIP_CM_DEFLATE;
          st->valid |= ZIP_STAT_COMP_METHOD;
          // Once it is whole, what the writer records of it.
          if (deflated_) {
            st->size = deflated_->size;
            st->crc = deflated_->crc;
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_CRC;
          }
        }
        if (modified_) {
          st->mtime = *modified_;
          st->valid |= ZIP_STAT_MTIME;
        }
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN: {
        set_progress_text(progress_, item_.path);
        if (progress_.cancel) return fail(cancelled_error());
        auto opened = open_transfer_entry(reader_, item_);
        if (!opened) return fail(std::move(opened).error());
        file_ = std::move(*opened);
        have_ = next_ = 0;
        piece_ = {};
        deflated_.reset();
        if (!stored_)
          deflate_ = std::make_unique<ChunkedDeflate>(
              [this](char* out, size_t capacity) { return read_counted(out, capacity); }, transfer_chunk_bytes);
        return 0;
      }
      case ZIP_SOURCE_READ:
        return deflate_ ? read_deflated(static_cast<char*>(data), len) : read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
        deflate_.reset();
        file_.reset();
        return 0;
      case ZIP_SOURCE_FREE: return 0;  // owned by the export
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
      default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  // Up to `capacity` bytes of the file; each read counts towards the
  // progress and ends in a look at the cancel flag.
  Result<size_t> read_counted(char* out, size_t capacity) {
    auto n = file_->read(out, capacity);
    if (!n) return ::ostrel::fail(Error(fmt::format("copying {}", item_.path), std::move(n).error()));
    if (*n > 0) OSTREL_TRY(count_transfer_chunk(progress_, *n));
    return *n;
  }

  // The writer asks for small pieces; the file is read a chunk at a time.
  zip_int64_t read(char* data, zip_uint64_t len) {
    if (next_ == have_) {
      auto n = read_counted(buffer_, transfer_chunk_bytes);
      if (!n) return fail(std::move(n).error());
      have_ = *n;
      next_ = 0;
      if (have_ == 0) return 0;
    }
    const size_t n = std::min<size_t>(len, have_ - next_);
    std::memcpy(data, buffer_ + next_, n);
    next_ += n;
    return static_cast<zip_int64_t>(n);
  }

  // The deflated stream, piece by piece; its length and CRC once it ends.
  zip_int64_t read_deflated(char* data, zip_uint64_t len) {
    if (piece_.empty()) {
      auto next = deflate_->next();
      if (!next) return fail(std::move(next).error());
      piece_ = *next;
      if (piece_.empty()) {
        deflated_ = Deflated{deflate_->size(), deflate_->crc()};
        return 0;
      }
    }
    const size_t n = std::min<size_t>(len, piece_.size());
    std::memcpy(data, piece_.data(), n);
    piece_.remove_prefix(n);
    return static_cast<zip_int64_t>(n);
  }

  zip_int64_t fail(Error e) {
    failure_.note(std::move(e));
    zip_error_set(&error_, ZIP_ER_READ, 0);
    return -1;
  }

  const TransferReader& reader_;
  const TransferItem& item_;
  uint64_t size_;
  bool large_file_;
  bool stored_;
  std::optional<std::time_t> modified_;
  TransferProgress& progress_;
  RunFailure& failure_;
  char* buffer_;  // shared: the writer reads one entry at a time
  std::optional<EntryReader> file_;
  std::unique_ptr<ChunkedDeflate> deflate_;
  std::string_view piece_;  // of the deflated stream, not yet handed over
  struct Deflated {
    uint64_t size = 0;
    uint32_t crc = 0;
  };
  std::optional<Deflated> deflated_;
  size_t have_ = 0;
  size_t next_ = 0;
  zip_error_t error_;
};

std::string zip_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The working file's name: the destination's with ".part" appended.
fs::path working_path(const fs::path& destination) {
  fs::path part = destination;
  part += ".part";
  return part;
}

fs::path folder_of(const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

void count_written(TransferSummary& summary, const TransferInventory& inventory, const TransferItem& item,
                   std::set<std::string>& rolls) {
  switch (item.kind.category) {
    case TransferCategory::roll:
      if (rolls.insert(item.kind.roll).second) ++summary.rolls.added;
      break;
    case TransferCategory::films:
      if (item.path == "film_db.json") summary.films.added = inventory.films.count;
      break;
    case TransferCategory::profiles: summary.profiles.added = inventory.profiles.count; break;
    case TransferCategory::scanners: ++summary.scanners.added; break;
    case TransferCategory::settings: ++summary.settings.added; break;
    case TransferCategory::logs: ++summary.logs.added; break;
  }
}

// An archive being written and what its entries read from; the writer is
// discarded before the sources it points to.
struct ArchiveWriter {
  RunFailure failure;
  std::unique_ptr<ArchiveFile> file;
  std::vector<std::unique_ptr<LibraryFileSource>> sources;
  std::unique_ptr<char[]> read_buffer = std::make_unique<char[]>(transfer_chunk_bytes);
  std::string manifest;
  zip_t* archive = nullptr;

  ~ArchiveWriter() {
    if (archive != nullptr) zip_discard(archive);
  }

  // The first failure seen in a callback explains the writer's own error.
  Error error(std::optional<std::string> writer_error = std::nullopt) {
    if (failure.first) return *failure.first;
    return Error(writer_error ? *writer_error : zip_error_text(archive));
  }
};

Result<void> add_manifest(ArchiveWriter& w) {
  w.manifest = manifest_json(std::chrono::system_clock::now());
  zip_source_t* src = zip_source_buffer(w.archive, w.manifest.data(), w.manifest.size(), 0);
  if (src == nullptr) return fail(w.error());
  const zip_int64_t index = zip_file_add(w.archive, std::string(manifest_entry_name).c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(src);
    return fail(w.error());
  }
  const auto at = static_cast<zip_uint64_t>(index);
  const DosTime now = dos_time_from_unix(std::time(nullptr));
  if (zip_set_file_compression(w.archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(w.archive, at, now.time, now.date, 0) != 0)
    return fail(w.error());
  return {};
}

Result<void> add_item(ArchiveWriter& w, const TransferReader& reader, const TransferItem& item,
                      TransferProgress& progress) {
  // Opened now to find it missing or unreadable before anything else is
  // written, and for its size and time; read again when its entry is written.
  auto probe = OSTREL_TRY(open_transfer_entry(reader, item));
  const uint64_t size = probe.expected_size();
  const auto modified = probe.modified();
  const ArchiveEntrySettings settings = archive_entry_settings(item.path, size, modified);
  auto source = std::make_unique<LibraryFileSource>(reader, item, size, settings.large_file, settings.stored, modified,
                                                    progress, w.failure, w.read_buffer.get());
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(LibraryFileSource::callback, source.get(), &error);
  if (src == nullptr) {
    Error e(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_error_fini(&error);
  w.sources.push_back(std::move(source));
  const zip_int64_t index = zip_file_add(w.archive, item.path.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(src);
    return fail(w.error());
  }
  if (apply_archive_entry_settings(w.archive, static_cast<zip_uint64_t>(index), settings) != 0) return fail(w.error());
  return {};
}

// Writes the archive into the working file, which is left whole and synced.
Result<void> write_archive(ArchiveWriter& w, UniqueFd fd, const fs::path& part, const TransferChoice& choice,
                           const TransferInventory& inventory, TransferProgress& progress, TransferSummary& summary) {
  w.file = std::make_unique<ArchiveFile>(std::move(fd), part, w.failure);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(ArchiveFile::callback, w.file.get(), &error);
  if (src != nullptr) {
    w.archive = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (w.archive == nullptr) zip_source_free(src);
  }
  if (w.archive == nullptr) {
    Error e(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_error_fini(&error);

  OSTREL_TRY(add_manifest(w));
  const TransferReader reader{std::nullopt, inventory.root};
  std::set<std::string> rolls;
  for (const auto& item : inventory.items) {
    if (!is_transfer_item_chosen(item, choice)) continue;
    if (progress.cancel) return fail(cancelled_error());
    OSTREL_TRY(add_item(w, reader, item, progress));
    count_written(summary, inventory, item, rolls);
  }
  // The writer now writes every entry and the central directory, and
  // flushes and syncs the working file.
  if (zip_close(w.archive) != 0) return fail(w.error());
  w.archive = nullptr;
  return {};
}

}  // namespace

Result<TransferSummary> export_library_archive(const fs::path& destination, const TransferChoice& choice,
                                               const TransferInventory& inventory, TransferProgress& progress) {
  if (inventory.is_archive) return fail("only a library folder can be exported");
  progress.total = chosen_transfer_bytes(inventory.items, choice);
  OSTREL_TRY(ensure_free_space(folder_of(destination), progress.total));

  const fs::path part = working_path(destination);
  // Noted first, so that the next start finds the working file if this run
  // is killed while it writes.
  (void)remember_library_archive(destination);
  auto opened = open_regular_for_writing(part, O_RDWR | O_CREAT | O_TRUNC);
  if (!opened.ok()) return fail(write_open_error(part, opened.error()));
  UniqueFd fd = std::move(opened.value().fd);

  TransferSummary summary;
  Result<void> written;
  UniqueFd kept;
  {
    ArchiveWriter w;
    written = write_archive(w, std::move(fd), part, choice, inventory, progress, summary);
    if (w.file) kept = w.file->take_fd();
  }
  if (written) {
    struct stat st {};
    summary.bytes = ::fstat(kept.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    kept.reset();
    if (::rename(part.c_str(), destination.c_str()) != 0)
      written = fail(path_error(fmt::format("cannot write {}", destination.string()), errno));
  }
  if (!written) {
    kept.reset();
    ::unlink(part.c_str());
    return fail(std::move(written).error());
  }
  sync_folder(folder_of(destination));  // the rename itself, on the disk
  return summary;
}

void library_archive_thread(chan::Sender<LibraryArchiveEvent> events, fs::path destination, TransferChoice choice,
                            std::shared_ptr<const TransferInventory> inventory,
                            std::shared_ptr<TransferProgress> progress, std::function<void()> repaint) {
  events.send(export_library_archive(destination, choice, *inventory, *progress));
  if (repaint) repaint();
}

Thread start_library_archive_export(chan::Sender<LibraryArchiveEvent> events, fs::path destination,
                                    TransferChoice choice, std::shared_ptr<const TransferInventory> inventory,
                                    std::shared_ptr<TransferProgress> progress, std::function<void()> repaint) {
  auto spawned = spawn_named(ThreadSpec{.name = "library-export"}, [=] {
    library_archive_thread(events, destination, choice, inventory, progress, repaint);
  });
  if (spawned.ok()) return std::move(spawned).value();
  events.send(fail_fmt("could not start a thread: {:#}", spawned.error()));
  if (repaint) repaint();
  return Thread();
}

}  // namespace ostrel::library
