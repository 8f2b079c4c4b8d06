/*
 * Sends the logs of earlier runs from a background thread, or those of one given run through
 * upload_logs. start_log_upload gathers the address, folders and scrub rules into a context and
 * starts the thread if the stored answer is yes and no other run is going. upload_logs then lists
 * the folder, picks files whose size differs from the recorded one, and reads, scrubs, cuts,
 * compresses and posts them one by one, recording each after its post succeeds. The state lock is
 * taken for each short update of the state file and is free during transfers.
 */
#include "app/log_upload.h"

#include "app/log_post.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/version.h"
#include "library/location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace ostrel::app {
namespace {

constexpr const char* target = "ostrel::log_upload";

// Files up to this size are read whole; larger ones only as two windows,
// wide enough that the cut of the scrubbed text falls inside them.
constexpr uint64_t whole_read_limit = 16u << 20;
// The two windows add up to 10 MiB, below the 16 MiB limit, so they cannot overlap and the
// subtraction for the middle in read_log_file_text cannot wrap. Changing one of the three sizes
// must keep this.
constexpr uint64_t head_window = 2u << 20;
constexpr uint64_t tail_window = 8u << 20;

// The context of the first start_log_upload call in this process; later calls build their own and
// leave this one alone.
struct StoredContext {
  std::mutex mutex;  // guards `filled` and `context`
  // Tells a first start that found no context from no start at all, since `context` is empty in
  // both cases.
  bool filled = false;
  std::optional<LogUploadContext> context;
};

StoredContext& stored() {
  // Not freed, like the flag below, so that a thread still running at exit does not reach a
  // destroyed object.
  static StoredContext& s = *new StoredContext;
  return s;
}

std::atomic<bool>& running_flag() {
  static std::atomic<bool>& f = *new std::atomic<bool>(false);
  return f;
}

bool is_firmware(const LogUploadEntry& e) { return e.kind == LogFileKind::firmware; }

// Reads up to `count` bytes at `offset`, retrying short and interrupted reads.
Result<std::string> read_at(int fd, uint64_t offset, uint64_t count, const std::string& name) {
  std::string out(count, '\0');
  uint64_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_fmt("could not read {}: {}", name, os_error_text(errno));
    }
    // The file ended early, for example because it shrank after its size was taken; the result is
    // then shorter than `count`, without an error.
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  out.resize(got);
  return out;
}

// utf8_lossy, with runs of ASCII copied whole: logs are mostly ASCII, and
// since no UTF-8 sequence (valid or not) holds an ASCII byte, decoding each
// non-ASCII run on its own gives the same text.
std::string decode_log_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Each pass takes one ASCII run and the non-ASCII run after it; either may be empty, but not
    // both, so the loop moves on. For "ab", a two-byte character and "c", the first pass ends at
    // byte 4 and the second at byte 5.
    size_t ascii_end = i;
    while (ascii_end + 8 <= bytes.size()) {
      uint64_t word;
      // memcpy because the position may be unaligned. The mask tests the top bit of eight bytes at
      // once, which works in either byte order; the loop below finds the exact end within the last
      // word.
      std::memcpy(&word, bytes.data() + ascii_end, 8);
      if (word & 0x8080808080808080u) break;
      ascii_end += 8;
    }
    while (ascii_end < bytes.size() && static_cast<unsigned char>(bytes[ascii_end]) < 0x80) ++ascii_end;
    out.append(bytes.substr(i, ascii_end - i));
    size_t other_end = ascii_end;
    while (other_end < bytes.size() && static_cast<unsigned char>(bytes[other_end]) >= 0x80) ++other_end;
    if (other_end > ascii_end) out += utf8_lossy(bytes.substr(ascii_end, other_end - ascii_end));
    i = other_end;
  }
  return out;
}

// The same run's app log, decoded but neither scrubbed nor cut, for the
// scanner line a firmware log's request takes its serial from.
std::optional<std::string> app_log_text_of(const std::filesystem::path& folder, const std::string& stamp) {
  auto file = read_log_file_text(folder / app_log_file_name(stamp));
  // No app log is not a failure: the firmware log is still sent, without the serial and firmware
  // headers.
  if (!file.ok()) return std::nullopt;
  if (!file->middle_bytes) return decode_log_bytes(file->head);
  return decode_log_bytes(file->head) + decode_log_bytes(file->tail);
}

// The version and system come from the header line of the prepared body, so the body must be ready
// first. A detail without a serial still gives the firmware header, and the outcome headers go
// with app logs only.
HeaderList request_headers(const LogUploadEntry& entry, const std::string& body, const std::string& machine,
                           const std::optional<ScannerDetail>& detail) {
  const VersionAndSystem vs = log_version_and_system(body);
  HeaderList h;
  h.emplace_back("Content-Type", "application/gzip");
  h.emplace_back("X-Ostrel-Version", header_value(vs.version));
  h.emplace_back("X-Ostrel-Os", header_value(vs.system));
  h.emplace_back("X-Ostrel-Machine", header_value(machine));
  if (detail && detail->serial) h.emplace_back("X-Ostrel-Serial", header_value(*detail->serial));
  if (detail) h.emplace_back("X-Ostrel-Firmware", header_value(detail->firmware));
  if (entry.kind == LogFileKind::app) {
    const LogOutcome outcome = log_outcome(body);
    h.emplace_back("X-Ostrel-Outcome", outcome.outcome);
    if (outcome.detail) h.emplace_back("X-Ostrel-Detail", header_value(*outcome.detail));
  }
  return h;
}

// Prepares the state for a run under the lock: an identity, and "sent"
// without the files that are gone.
Result<LogUploadState> prepare_state(const LogUploadContext& context, const std::vector<LogUploadEntry>& entries) {
  // Covers the read, both changes and the save, so an answer stored by store_log_sharing at the
  // same time is not overwritten.
  std::lock_guard lock(log_upload_state_lock());
  LogUploadState state = read_log_upload_state(context.state_path);
  if (!is_machine_id(state.machine)) {
    auto id = new_machine_id();
    if (!id) return fail("could not make this computer's upload identity: the system's random source failed");
    state.machine = std::move(*id);
  }
  // Keeps "sent" from growing with files that were deleted: with a.log and b.log recorded and only
  // b.log listed, a.log is dropped.
  std::erase_if(state.sent, [&](const auto& member) {
    return std::none_of(entries.begin(), entries.end(), [&](const LogUploadEntry& e) { return e.name == member.first; });
  });
  (void)save_log_upload_state(context.state_path, state);  // a lost record only means a later resend
  return state;
}

// Reads the state afresh instead of writing back the copy upload_logs holds, which may be older
// than the user's latest answer.
void record_sent(const LogUploadContext& context, const std::string& name, uint64_t bytes) {
  std::lock_guard lock(log_upload_state_lock());
  LogUploadState state = read_log_upload_state(context.state_path);
  state.sent[name] = bytes;
  (void)save_log_upload_state(context.state_path, state);
}

std::optional<LogUploadContext> build_context() {
  auto endpoint = log_upload_endpoint();
  if (!endpoint) return std::nullopt;
  auto user_dir = ostrel_user_dir();
  if (!user_dir.ok()) return std::nullopt;
  auto library = library::library_root();
  if (!library.ok()) return std::nullopt;
  std::optional<std::filesystem::path> home;
  // The home folder is taken as the parent of the per-user folder. The root folder is its own
  // parent, so the comparison keeps it from counting as its own home.
  if (user_dir->has_parent_path() && user_dir->parent_path() != user_dir.value()) home = user_dir->parent_path();
  std::optional<std::filesystem::path> elsewhere;
  if (auto location = library::resolve_library_location(); location.ok() && location->elsewhere)
    elsewhere = location->folder;
  ScrubSetup scrub = make_scrub_setup(home, elsewhere);
  return LogUploadContext{std::move(*endpoint), user_dir.value() / "log_upload.json", library.value() / "logs",
                          std::move(scrub.rules), std::move(scrub.user_name)};
}

void log_upload_thread_main(const LogUploadContext& context) {
  // Declared outside the try block, so the flag is cleared on every way out, after the catch
  // blocks have logged. Without it no later run could start in this process.
  struct ClearFlag {
    ~ClearFlag() { running_flag().store(false); }
  } clear;
  // An exception that left the thread's function would end the whole program, so everything is
  // caught and logged here.
  try {
    auto sent = upload_logs(context, UploadMode::normal, run_stamp());
    if (!sent.ok()) {
      OSTREL_INFO(target, "[logs] sending stopped: {}", log::escape_outside_text(sent.error().message));
    } else if (sent.value() > 0) {
      OSTREL_INFO(target, "[logs] {} log file(s) sent to Dervo Engineering", sent.value());
    }
  } catch (const std::exception& e) {
    OSTREL_INFO(target, "[logs] sending stopped: {}", log::escape_outside_text(e.what()));
  } catch (...) {
    OSTREL_INFO(target, "[logs] sending stopped: an unexpected failure");
  }
}

}  // namespace

std::vector<LogUploadEntry> list_log_upload_entries(const std::filesystem::path& logs_folder) {
  std::vector<LogUploadEntry> out;
  for (const LogFileEntry& e : list_log_files(logs_folder)) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is skipped, as is a file that vanished
    // after the listing.
    if (::lstat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({e.path.filename().string(), e.stamp, static_cast<uint64_t>(st.st_size), e.kind});
  }
  return out;
}

// Normal mode takes all runs but `stamp`, the other mode only that run. A file is chosen when it
// is not empty and its size is not the recorded one: recorded at 500 bytes, it is skipped at 500
// and sent again at 620.
std::vector<LogUploadEntry> select_logs_to_send(const std::vector<LogUploadEntry>& entries, UploadMode mode,
                                                const std::string& stamp,
                                                const std::map<std::string, uint64_t>& sent) {
  std::vector<LogUploadEntry> chosen;
  for (const LogUploadEntry& e : entries) {
    const bool right_run = mode == UploadMode::normal ? e.stamp != stamp : e.stamp == stamp;
    const auto known = sent.find(e.name);
    if (right_run && e.size != 0 && (known == sent.end() || known->second != e.size)) chosen.push_back(e);
  }
  // Greater stamps first, and within a run the app log before firmware logs. The name breaks ties,
  // so the order does not depend on the listing.
  std::sort(chosen.begin(), chosen.end(), [](const LogUploadEntry& a, const LogUploadEntry& b) {
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    if (is_firmware(a) != is_firmware(b)) return !is_firmware(a);
    return a.name < b.name;
  });
  return chosen;
}

Result<LogFileText> read_log_file_text(const std::filesystem::path& path) {
  const std::string name = log::escape_outside_text(path.filename().string());
  // O_NOFOLLOW refuses a symbolic link put there since the listing, and O_NONBLOCK keeps the open
  // from hanging on a pipe. The type check below uses the open descriptor, so it holds for the
  // very file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail_fmt("could not open {}: {}", name, os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_fmt("could not read {}: {}", name, os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail_fmt("{} is not a regular file", name);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  LogFileText text;
  if (size <= whole_read_limit) {
    text.head = OSTREL_TRY(read_at(fd.get(), 0, size, name));
    // The bytes really read, not the size from fstat; this is the number record_sent stores.
    text.size = text.head.size();
    return text;
  }
  text.head = OSTREL_TRY(read_at(fd.get(), 0, head_window, name));
  text.tail = OSTREL_TRY(read_at(fd.get(), size - tail_window, tail_window, name));
  // Having a value here is what marks the text as two windows. A 20 MiB file gives 20 - 2 - 8 = 10
  // MiB.
  text.middle_bytes = size - head_window - tail_window;
  text.size = size;
  return text;
}

// Scrubbing comes before cutting, so the size limit applies to the text as sent and no replacement
// is missed at a cut.
std::string prepare_log_body(const LogFileText& file, const std::vector<ScrubRule>& rules, std::string_view user_name) {
  if (!file.middle_bytes) return cut_log_text(scrub_log_text(decode_log_bytes(file.head), rules, user_name));
  // The windows are cut at line feeds first, so no character and no path is
  // split where they end; what is dropped counts as left out.
  std::string_view head = file.head;
  std::string_view tail = file.tail;
  uint64_t left_out = *file.middle_bytes;
  // A head of "ab\ncd" keeps 3 bytes and drops 2; a tail of "ef\ngh" skips 3. A window without any
  // line feed is dropped whole.
  const size_t head_feed = head.rfind('\n');
  const size_t head_keep = head_feed == std::string_view::npos ? 0 : head_feed + 1;
  left_out += head.size() - head_keep;
  head = head.substr(0, head_keep);
  const size_t tail_feed = tail.find('\n');
  const size_t tail_skip = tail_feed == std::string_view::npos ? tail.size() : tail_feed + 1;
  left_out += tail_skip;
  tail = tail.substr(tail_skip);
  const std::string head_text = scrub_log_text(decode_log_bytes(head), rules, user_name);
  const std::string tail_text = scrub_log_text(decode_log_bytes(tail), rules, user_name);
  const std::string joined = head_text + tail_text;
  CutPoints p = log_cut_points(joined);
  // The unread middle lies where the two texts meet, so the cut has to include that point.
  // Clamping moves the ends to it if needed and also keeps the difference added below from going
  // negative.
  p.head_end = std::min(p.head_end, head_text.size());
  p.tail_start = std::max(p.tail_start, head_text.size());
  left_out += p.tail_start - p.head_end;
  return join_cut_text(std::string_view(joined).substr(0, p.head_end), left_out,
                       std::string_view(joined).substr(p.tail_start));
}

ScrubSetup make_scrub_setup(const std::optional<std::filesystem::path>& home,
                            const std::optional<std::filesystem::path>& library_elsewhere) {
  ScrubSetup setup;
  if (home) {
    const std::string home_text = utf8_lossy(home->native());
    std::string_view trimmed = home_text;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
    // The last folder name is the user name: "/home/sam" gives "sam". For "/" nothing is left
    // after trimming, and the name is empty.
    const size_t sep = trimmed.find_last_of("/\\");
    setup.user_name = std::string(sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1));
    setup.rules.push_back({home_text, "~"});
  }
  if (library_elsewhere) setup.rules.push_back({utf8_lossy(library_elsewhere->native()), "<library>"});
  // A one-byte pattern such as "/" would replace every separator in the log.
  std::erase_if(setup.rules, [](const ScrubRule& r) { return r.pattern.size() < 2; });
  // Longest first, as the rules run in order: if "/home/sam" came before "/home/sam/lib", the
  // library path would turn into "~/lib" and its own rule would no longer match.
  std::stable_sort(setup.rules.begin(), setup.rules.end(),
                   [](const ScrubRule& a, const ScrubRule& b) { return a.pattern.size() > b.pattern.size(); });
  return setup;
}

// Returns how many files were sent. The first failure ends the run with its error; files posted
// before it stay recorded, so the next run goes on with the rest.
Result<size_t> upload_logs(const LogUploadContext& context, UploadMode mode, const std::string& stamp) {
  const std::vector<LogUploadEntry> entries = list_log_upload_entries(context.logs_folder);
  const LogUploadState state = OSTREL_TRY(prepare_state(context, entries));
  const std::vector<LogUploadEntry> chosen = select_logs_to_send(entries, mode, stamp, state.sent);
  if (chosen.empty()) return size_t{0};

  // Built from all entries, not just the chosen ones, so an app log can still get its scanner from
  // a firmware log sent earlier.
  std::vector<FirmwareLogName> firmware_logs;
  for (const LogUploadEntry& e : entries) {
    if (is_firmware(e)) firmware_logs.push_back({e.name, e.stamp});
  }
  LogPoster poster;
  for (const LogUploadEntry& entry : chosen) {
    const std::string scanner = log_scanner_part(entry.name, entry.stamp, entry.kind, firmware_logs, state.machine);
    const LogFileText file = OSTREL_TRY(read_log_file_text(context.logs_folder / entry.name));
    const std::string body = prepare_log_body(file, context.scrub_rules, context.user_name);
    std::optional<ScannerDetail> detail;
    if (entry.kind == LogFileKind::app) {
      detail = find_scanner_detail(body, scanner);
    } else if (auto app_text = app_log_text_of(context.logs_folder, entry.stamp)) {
      detail = find_scanner_detail(*app_text, scanner);
    }
    const HeaderList headers = request_headers(entry, body, state.machine, detail);
    const std::string url = fmt::format("{}/{}/{}.gz", context.endpoint, percent_encode_segment(scanner),
                                        percent_encode_segment(entry.name));
    OSTREL_TRY(poster.post(url, headers, gzip_compress(body)));
    // Only after the post succeeded; recorded earlier, a failed file would be skipped next time.
    record_sent(context, entry.name, file.size);
  }
  return chosen.size();
}

void start_log_upload() {
  std::optional<LogUploadContext> context = build_context();
  {
    std::lock_guard lock(stored().mutex);
    if (!stored().filled) {
      stored().filled = true;
      stored().context = context;
    }
  }
  if (!context) return;
  // An unanswered question counts as no, because an empty optional differs from true.
  if (read_log_upload_state(context->state_path).send != true) return;
  // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
  // only one starts a thread. From here on, the thread or the spawn failure below must clear it.
  if (running_flag().exchange(true)) return;
  auto thread = spawn_named(ThreadSpec{"log-upload", 2u << 20, 10},
                            [context = std::move(*context)] { log_upload_thread_main(context); });
  if (!thread.ok()) {
    running_flag().store(false);
    return;
  }
  thread->detach();
}

std::optional<LogUploadContext> stored_log_upload_context() {
  std::lock_guard lock(stored().mutex);
  return stored().context;
}

bool log_upload_running() { return running_flag().load(); }

Result<void> store_log_sharing(bool on) {
  const std::optional<std::filesystem::path> path = log_upload_state_path();
  // The lambda limits the lock to the read, change and save; it is released before the logging and
  // the start below.
  Result<void> saved = [&]() -> Result<void> {
    if (!path) return fail("the home folder is unknown");
    std::lock_guard lock(log_upload_state_lock());
    LogUploadState state = read_log_upload_state(*path);
    state.send = on;
    return save_log_upload_state(*path, state);
  }();
  const char* answer = on ? "on" : "off";
  if (saved.ok()) {
    OSTREL_INFO(target, "[logs] sending logs to Dervo Engineering turned {}", answer);
  } else {
    OSTREL_WARN(target, "[logs] sending logs to Dervo Engineering turned {} for this session only; the answer could "
                        "not be saved: {:#}", answer, saved.error());
  }
  if (on && path) start_log_upload();
  return saved;
}

// Drops the result because store_log_sharing has already logged a failed save.
void set_log_sharing(bool on) { (void)store_log_sharing(on); }

}  // namespace ostrel::app
