// The release manifest's transport: one GET over https with the certificate
// checked, at most 10 seconds for the whole exchange, at most 10 redirects
// (each to https), and a body below 65,536 bytes.
#pragma once

#include "base/result.h"

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::app {

struct ManifestFetchOptions {
  // Trusted in place of the system's authorities (PEM): for tests that run
  // their own HTTPS server on this computer.
  std::string trusted_pem;
  std::chrono::seconds timeout{10};
};

// The proxy from ALL_PROXY, HTTPS_PROXY, HTTP_PROXY (each upper case, then
// lower case), the first one set and not empty; none when none is.
std::optional<std::string> manifest_proxy();

// The body of one manifest address. Plain http is taken only for an address
// on this computer (as tests serve it); redirects must be https.
Result<std::string> fetch_manifest_body(const std::string& url, const ManifestFetchOptions& options = {});

}  // namespace ostrel::app
