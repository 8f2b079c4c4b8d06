#include "app/log_post.h"

#include "base/version.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <zlib.h>

#include <mutex>

namespace ostrel::app {
namespace {

// A reply's body means nothing to an upload, whose outcome is its status:
// the first 64 KiB are let through, and a server that sends more is not
// read on, so an endless reply cannot hold the upload for its whole time.
constexpr size_t reply_read_limit = 64 << 10;

struct Reply {
  size_t bytes = 0;
  bool cut = false;
};

size_t discard_body(char*, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const size_t n = size * count;
  if (reply->bytes + n > reply_read_limit) {
    reply->cut = true;
    return 0;  // stops the transfer
  }
  reply->bytes += n;
  return n;
}

}  // namespace

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_loopback_url(const std::string& url) {
  for (std::string_view prefix : {"http://127.0.0.1", "http://[::1]", "http://localhost", "https://127.0.0.1",
                                  "https://[::1]", "https://localhost"}) {
    if (url.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::string gzip_compress(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  gz_header header{};
  header.os = 255;  // unknown
  deflateSetHeader(&z, &header);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

struct LogPoster::Impl {
  CURL* curl = nullptr;
  std::string trusted_pem;  // empty: the system's authorities
};

LogPoster::LogPoster() : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->curl = curl_easy_init();
}

LogPoster::LogPoster(std::string trusted_pem) : LogPoster() { impl_->trusted_pem = std::move(trusted_pem); }

LogPoster::~LogPoster() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

Result<void> LogPoster::post(const std::string& url, const HeaderList& headers, std::string_view body) {
  CURL* c = impl_->curl;
  if (!c) return fail("the HTTP client could not be created");
  curl_easy_reset(c);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, fmt::format("{}: {}", name, value).c_str());
  list = curl_slist_append(list, "Expect:");  // send the body at once, without waiting for "100 Continue"
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob trusted{impl_->trusted_pem.data(), impl_->trusted_pem.size(), CURL_BLOB_COPY};
  if (!impl_->trusted_pem.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &trusted);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, fmt::format("ostrel/{} (linux)", program_version).c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  Reply reply;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Requests to this computer never go through a proxy.
  if (is_loopback_url(url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(list);
  // Stopped reading a long reply: the status has come, and it decides.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && reply.cut)) {
    return fail_fmt("{}", error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
  }
  if (status >= 400 && status <= 599) return fail_fmt("the server answered with HTTP status {}", status);
  // Redirects are not followed, so a 3xx answer means the file was not taken:
  // counting it as sent would record the file and never send it again.
  if (status >= 300 && status <= 399)
    return fail_fmt("the server answered with HTTP status {}, a redirect that is not followed", status);
  return {};
}

}  // namespace ostrel::app
