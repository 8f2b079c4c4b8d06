// Sending the logs of finished runs, and of a run that crashed, to the
// maker's log-collection server when the user has agreed: one gzip POST per
// file, each file once and again only when its size changed.
#pragma once

#include "app/log_report.h"
#include "app/log_sharing_state.h"
#include "base/log_files.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::app {

// What an upload run needs; plain values, copied wherever it goes.
struct LogUploadContext {
  std::string endpoint;                  // without "/" at its end
  std::filesystem::path state_path;      // "log_upload.json" in the per-user folder
  std::filesystem::path logs_folder;     // the library's "logs"
  std::vector<ScrubRule> scrub_rules;    // longest pattern first
  std::string user_name;                 // last component of the home folder
};

enum class UploadMode {
  normal,  // the logs of earlier runs
  crash,   // the logs of the current run
};

struct LogUploadEntry {
  std::string name;
  std::string stamp;
  uint64_t size = 0;  // from lstat
  LogFileKind kind = LogFileKind::app;
};

// The regular files of the folder whose names are logs; links, folders and
// unreadable entries are left out, and an unlistable folder gives none.
std::vector<LogUploadEntry> list_log_upload_entries(const std::filesystem::path& logs_folder);

// The entries to send, newest run first, each run's app log before its
// firmware logs: `normal` never takes the current run's files, `crash` only
// them; empty files and files sent at their present size are skipped.
std::vector<LogUploadEntry> select_logs_to_send(const std::vector<LogUploadEntry>& entries, UploadMode mode,
                                                const std::string& stamp,
                                                const std::map<std::string, uint64_t>& sent);

// A log file as it is sent: small files whole; a file far larger than the
// body limit only as a head and a tail window, so memory stays bounded.
struct LogFileText {
  std::string head;        // the whole file when `middle_bytes` is none
  std::string tail;
  std::optional<uint64_t> middle_bytes;  // bytes between the windows, not read
  uint64_t size = 0;                     // bytes the file had when read
};
// Reads a regular file only (a link is not followed).
Result<LogFileText> read_log_file_text(const std::filesystem::path& path);

// Decoded (invalid UTF-8 replaced), scrubbed and cut: the text that is sent.
std::string prepare_log_body(const LogFileText& file, const std::vector<ScrubRule>& rules, std::string_view user_name);

// The rules and user name for the given home folder (none: unknown) and
// library folder (none: the per-user folder).
struct ScrubSetup {
  std::vector<ScrubRule> rules;
  std::string user_name;
};
ScrubSetup make_scrub_setup(const std::optional<std::filesystem::path>& home,
                            const std::optional<std::filesystem::path>& library_elsewhere);

// One upload run: the number of files sent, or the first failure.
Result<size_t> upload_logs(const LogUploadContext& context, UploadMode mode, const std::string& stamp);

// Builds the context, keeps the process's first one for the crash report,
// and starts the thread "log-upload" when sharing is on and none runs.
void start_log_upload();

// The context the first start_log_upload of the process built, if any.
std::optional<LogUploadContext> stored_log_upload_context();

// True while a thread "log-upload" runs.
bool log_upload_running();

// Stores the user's answer and, for a yes, starts an upload run. The error
// says why the answer could not be saved; it holds for this run all the same.
Result<void> store_log_sharing(bool on);
// The same, for callers with nobody to tell.
void set_log_sharing(bool on);

}  // namespace ostrel::app
