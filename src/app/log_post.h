// The transport of the log upload: gzip bodies and one HTTP client that
// posts them, with certificate checks on and no redirects.
#pragma once

#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::app {

// A gzip stream at level 6 with the header 1F 8B 08 00 00000000 00 FF (no
// file name, time 0, operating system unknown).
std::string gzip_compress(std::string_view bytes);

// Each byte outside A-Z a-z 0-9 "-._~" as %XX, so a value stays one segment
// of an address.
std::string percent_encode_segment(std::string_view text);

// libcurl's global set-up, once per process, before the first handle.
void init_curl_once();

// An address on this computer (127.0.0.1, [::1] or localhost), which is
// never asked through a proxy.
bool is_loopback_url(const std::string& url);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One client for a run of requests. Each request may take at most 20 seconds
// in all; a status from 400 to 599 is a failure.
class LogPoster {
 public:
  LogPoster();
  // Trusts the certificates of `trusted_pem` (PEM text, one or more) in
  // place of the system's authorities: for tests that run their own HTTPS
  // server on this computer.
  explicit LogPoster(std::string trusted_pem);
  ~LogPoster();
  LogPoster(const LogPoster&) = delete;
  LogPoster& operator=(const LogPoster&) = delete;

  Result<void> post(const std::string& url, const HeaderList& headers, std::string_view body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::app
