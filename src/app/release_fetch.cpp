/*
 * Fetches one short text with libcurl, blocking the calling thread until the transfer ends. The
 * address is checked first, then a handle is given its limits on protocol, redirects, time and
 * trust. The body arrives in pieces through a callback that fills a Body owned by the fetching
 * function, and the flag in it tells a refused size from a failed connection.
 */
#include "app/release_fetch.h"

#include "app/log_post.h"
#include "app/log_sharing_state.h"
#include "base/environment.h"
#include "base/version.h"
#include "gui/update/release_manifest.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace ostrel::app {
namespace {

struct Body {
  std::string bytes;
  bool too_long = false;
};

// Stops the transfer once the body reaches the limit: a longer one is not
// read at all.
size_t take_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->bytes.size() + n >= gui::manifest_size_limit) {
    body->too_long = true;
    // Taking fewer bytes than were offered makes libcurl end the transfer with a write error. With
    // a limit of 65,536, a piece of 536 bytes after 65,000 is already refused.
    return 0;
  }
  body->bytes.append(data, n);
  return n;
}

}  // namespace

std::optional<std::string> manifest_proxy() {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    if (std::optional<std::string> value = env_var(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

Result<std::string> fetch_manifest_body(const std::string& url, const ManifestFetchOptions& options) {
  if (!url.starts_with("https://") && !(url.starts_with("http://") && is_accepted_upload_endpoint(url)))
    return fail(std::string(gui::https_only_words));
  init_curl_once();
  const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return fail("the HTTP client could not be set up");
  CURL* c = handle.get();
  char error[CURL_ERROR_SIZE] = {};
  Body body;
  const std::string agent = fmt::format("ostrel/{} (linux)", program_version);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, url.starts_with("http://") ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Turns an HTTP status of 400 or above into a failed transfer, so a server's error page is not
  // returned as a manifest.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob trusted{const_cast<char*>(options.trusted_pem.data()), options.trusted_pem.size(), CURL_BLOB_COPY};
  if (!options.trusted_pem.empty()) {
    // With the default file and folder of authorities cleared, the given PEM is the only source of
    // trust.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &trusted);
  }
  // Signals act on the whole process, so libcurl must not use them for its timeouts while other
  // threads run.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // The proxy by the order above; none for this computer.
  const std::optional<std::string> proxy = is_loopback_url(url) ? std::nullopt : manifest_proxy();
  // Set in both cases, since libcurl would otherwise read the proxy variables itself.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  const CURLcode rc = curl_easy_perform(c);
  // Tested before the result code, where the same refusal appears only as a write error.
  if (body.too_long) return fail_fmt("the manifest is {} bytes or longer", gui::manifest_size_limit);
  if (rc != CURLE_OK)
    return fail_fmt("{}", error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
  return std::move(body.bytes);
}

}  // namespace ostrel::app
