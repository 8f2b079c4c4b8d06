/*
 * Keeps the sharing answer, the machine identity and the record of sent files in one JSON file,
 * and works out the upload address. Reading turns a failure into the default state, while saving
 * reports it. Neither takes the lock: the caller must hold it across both, or two writers could
 * drop each other's change.
 */
#include "app/log_sharing_state.h"

#include "base/environment.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/replace_file.h"
#include "base/text.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace ostrel::app {
namespace {

constexpr uint64_t state_file_limit = 4u << 20;  // far above any real state file

// Owns one parsed URL; copying is off because two owners would free the handle twice. A part the
// URL lacks gives none.
struct CurlUrl {
  CURLU* handle = curl_url();
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

}  // namespace

LogUploadState read_log_upload_state(const std::filesystem::path& path) {
  auto text = read_regular_file(path, state_file_limit);
  if (!text.ok()) return {};
  auto state = records::read_log_upload_state_json(text.value());
  if (!state.ok()) return {};
  return std::move(state.value());
}

Result<void> save_log_upload_state(const std::filesystem::path& path, const LogUploadState& state) {
  return replace_file_contents(path, records::log_upload_state_json(state));
}

std::mutex& log_upload_state_lock() {
  // Allocated and not freed, so the detached upload thread can still lock it while statics are
  // destroyed at exit.
  static std::mutex& m = *new std::mutex;  // guards the read-modify-write cycles of "log_upload.json"
  return m;
}

std::optional<std::filesystem::path> log_upload_state_path() {
  auto dir = ostrel_user_dir();
  if (!dir.ok()) return std::nullopt;
  return dir.value() / "log_upload.json";
}

bool is_machine_id(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> new_machine_id() {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, hence the loop.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  // Only the top bits change: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes 0xBF. The other
  // 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A setting of the build (src/app/CMakeLists.txt).
std::string_view builtin_log_upload_endpoint() { return OSTREL_LOG_UPLOAD_ENDPOINT; }

bool is_accepted_upload_endpoint(std::string_view url) {
  // Must come before the parse: c_str() would end at an embedded zero byte, so curl would check a
  // shorter address than the one given.
  if (url.empty() || url.find_first_of(std::string_view("\0 \t\r\n", 5)) != std::string_view::npos) return false;
  CurlUrl parsed;
  if (!parsed.handle) return false;
  if (curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = parsed.part(CURLUPART_SCHEME);
  const auto host = parsed.part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  if (parsed.part(CURLUPART_USER) || parsed.part(CURLUPART_PASSWORD)) return false;
  if (parsed.part(CURLUPART_QUERY) || parsed.part(CURLUPART_FRAGMENT)) return false;
  if (*scheme == "https") return true;
  // curl keeps the brackets around an IPv6 host, so "::1" has to be compared with them.
  return *scheme == "http" && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost");
}

std::optional<std::string> log_upload_endpoint() {
  const std::optional<std::string> value = env_var("OSTREL_LOG_UPLOAD_URL");
  if (value && value->empty()) return std::nullopt;
  // A build that names no server of its own shares no logs.
  if ((!value || !is_valid_utf8(*value)) && builtin_log_upload_endpoint().empty()) return std::nullopt;
  // All trailing slashes go, because upload_logs adds its own before the scanner part: "logs//"
  // becomes "logs".
  std::string endpoint = value && is_valid_utf8(*value) ? *value : std::string(builtin_log_upload_endpoint());
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  if (!is_accepted_upload_endpoint(endpoint)) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      OSTREL_WARN("ostrel::log_upload",
                  "[logs] the log address \"{}\" is not used: logs are sent only over https (or http to this "
                  "computer), so no logs will be sent",
                  log::escape_outside_text(value.value_or(endpoint)));
    }
    return std::nullopt;
  }
  return endpoint;
}

}  // namespace ostrel::app
