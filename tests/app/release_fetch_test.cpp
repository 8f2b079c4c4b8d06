// The release manifest's transport against servers on this computer: the
// size limit, redirects and their schemes, failures and the time limit, and
// the release check end to end.
#include "app/release_fetch.h"
#include "app/process_entry.h"
#include "gui/update/release_manifest.h"
#include "gui/update/update_check.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace ostrel::app {
namespace {

using testing::LoopbackHttpServer;
using testing::make_test_certificate;
using testing::TestCertificate;
using namespace std::chrono_literals;

// Its version is above the {2, 1, 0} that the tests pass in as the running one, so a check that
// reads this body has a release to report.
constexpr const char* newer = R"({"version":"2.2.0","highlights":["x"]})";

// `status` is captured by value, so the responder stays valid after this call returns. The
// stalled-server test returns an empty optional instead, which leaves the request unanswered.
LoopbackHttpServer::Responder answer(int status) {
  return [status](const LoopbackHttpServer::Request&) { return std::optional<int>(status); };
}

// A manifest body of exactly `size` bytes.
std::string manifest_of_size(size_t size) {
  // The head is 26 characters and the closing quote and brace are 2, so a size of 65535 gives
  // 65507 letters of padding. A size below 28 would wrap the unsigned subtraction.
  const std::string head = R"({"version":"2.2.0","pad":")";
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

// The limit is exclusive: 65535 bytes come back whole, and one byte more is an error. Both bodies
// have the same form, so only the length decides.
TEST(ReleaseFetch, ReadsABodyBelowTheLimitAndRefusesOneAtIt) {
  LoopbackHttpServer server(answer(200));
  server.set_body(manifest_of_size(65535));
  auto below = fetch_manifest_body(server.url("/latest.json"));
  ASSERT_TRUE(below.ok()) << below.error().message;
  EXPECT_EQ(below->size(), 65535u);
  server.set_body(manifest_of_size(65536));
  auto at = fetch_manifest_body(server.url("/latest.json"));
  ASSERT_FALSE(at.ok());
  EXPECT_EQ(at.error().message, "the manifest is 65536 bytes or longer");
}

TEST(ReleaseFetch, SendsOnlyAGetWithTheUserAgent) {
  LoopbackHttpServer server(answer(200));
  server.set_body(newer);
  ASSERT_TRUE(fetch_manifest_body(server.url("/latest.json")).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/latest.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "ostrel/2.1.0 (linux)");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST(ReleaseFetch, AFailingAddressGivesWayToTheNext) {
  LoopbackHttpServer missing(answer(404));
  LoopbackHttpServer good(answer(200));
  good.set_body(newer);
  // The fetcher is passed in as a function, so the real transport runs here, and its error for the
  // 404 is what sends the search on to `good`.
  auto got = gui::fetch_update_info({missing.url("/latest.json"), good.url("/latest.json")}, {2, 1, 0},
                                    [](const std::string& url) { return fetch_manifest_body(url); });
  ASSERT_TRUE(got.ok()) << got.error().message;
  // Two layers are opened: the result, then the optional inside it, which must hold a release
  // before its version is read.
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->latest, (gui::Version{2, 2, 0}));
  EXPECT_EQ(missing.requests().size(), 1u);
}

// The body is a good manifest each time, so only the status can cause the failure.
TEST(ReleaseFetch, ErrorStatusesFail) {
  for (int status : {400, 404, 500, 599}) {
    LoopbackHttpServer server(answer(status));
    server.set_body(newer);
    EXPECT_FALSE(fetch_manifest_body(server.url("/latest.json")).ok()) << status;
  }
}

TEST(ReleaseFetch, TenRedirectsAreFollowedAndTheEleventhFails) {
  const TestCertificate identity = make_test_certificate("IP:127.0.0.1");
  ManifestFetchOptions options;
  // The server's own certificate is trusted, so the handshake succeeds and the number of redirects
  // alone decides the result.
  options.trusted_pem = identity.cert_pem;
  for (const auto& [redirects, ok] : {std::pair<int, bool>{10, true}, {11, false}}) {
    auto count = std::make_shared<std::atomic<int>>(0);
    LoopbackHttpServer server(
        [count, redirects = redirects](const LoopbackHttpServer::Request&) {
          // fetch_add() returns the count before this request. With 10, the first ten requests get
          // a 302 and the eleventh gets the 200; with 11, the eleventh answer is one redirect too
          // many.
          return std::optional<int>(count->fetch_add(1) < redirects ? 302 : 200);
        },
        identity);
    // The server redirects to itself, and its address is known only once it is built, so the
    // target is set afterwards.
    server.redirect_to(server.url("/latest.json"));
    server.set_body(newer);
    auto got = fetch_manifest_body(server.url("/latest.json"), options);
    EXPECT_EQ(got.ok(), ok) << redirects << ": " << (got.ok() ? "" : got.error().message);
  }
}

TEST(ReleaseFetch, ARedirectToPlainHttpIsRefused) {
  const TestCertificate identity = make_test_certificate("IP:127.0.0.1");
  ManifestFetchOptions options;
  options.trusted_pem = identity.cert_pem;
  LoopbackHttpServer plain(answer(200));
  plain.set_body(newer);
  LoopbackHttpServer secure(answer(301), identity);
  secure.redirect_to(plain.url("/latest.json"));
  auto got = fetch_manifest_body(secure.url("/latest.json"), options);
  EXPECT_FALSE(got.ok());
  // One request here shows that the TLS connection worked and the redirect was sent; none at
  // `plain` shows that it was refused before anything was asked over http.
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

// No `trusted_pem` is passed, so the kind of certificate that the redirect tests accept is refused
// here.
TEST(ReleaseFetch, AnUntrustedCertificateFails) {
  const TestCertificate identity = make_test_certificate("IP:127.0.0.1");
  LoopbackHttpServer secure(answer(200), identity);
  secure.set_body(newer);
  EXPECT_FALSE(fetch_manifest_body(secure.url("/latest.json")).ok());  // the system's authorities only
}

TEST(ReleaseFetch, PlainHttpOnlyOnThisComputer) {
  // The address with a user name fails although its host is this computer, and the empty one gets
  // the same message as a wrong scheme.
  for (const char* url : {"http://example.invalid/latest.json", "ftp://127.0.0.1/latest.json", "",
                          "http://user:pw@127.0.0.1/latest.json"}) {
    auto got = fetch_manifest_body(url);
    ASSERT_FALSE(got.ok()) << url;
    EXPECT_EQ(got.error().message, "only https addresses are asked (plain http only on this computer)") << url;
  }
}

TEST(ReleaseFetch, AStalledServerFailsAfterTenSeconds) {
  auto silent =
      std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request&) { return std::optional<int>(); });
  // Taken before the fetch, because the rescue below destroys the server while the address may
  // still be in use.
  const std::string url = silent->url("/latest.json");
  std::optional<decltype(fetch_manifest_body(url))> got;
  const auto start = std::chrono::steady_clock::now();
  // Only a fetch that never ends takes a minute; the server closing its
  // connection then ends it.
  const bool ended =
      ostrel::testing::returns_without_hanging([&] { got.emplace(fetch_manifest_body(url)); }, [&] { silent.reset(); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(ended) << "the fetch from a stalled server did not end: its time-out is not honoured";
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->ok());
  EXPECT_NE(got->error().message.find("timed out"), std::string::npos) << got->error().message;
  if (ended) {
    // The bound leaves half a second of slack, and it is skipped when the server had to be closed,
    // since the time then says nothing about the fetch's own limit.
    EXPECT_GE(took, 9500ms) << "the whole ten seconds are given";
  }
}

// Each step adds a variable and leaves the earlier ones set, so a changed answer means that the
// new one ranks higher.
TEST(ReleaseFetch, TheProxyFollowsItsOrderOfPreference) {
  testing::ScopedEnv env;
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    env.set(name, std::nullopt);
  EXPECT_FALSE(manifest_proxy());
  env.set("http_proxy", "http://h:1");
  EXPECT_EQ(manifest_proxy(), "http://h:1");
  env.set("HTTPS_PROXY", "http://s:1");
  EXPECT_EQ(manifest_proxy(), "http://s:1");
  // An empty value does not displace the proxy already found.
  env.set("all_proxy", "");
  EXPECT_EQ(manifest_proxy(), "http://s:1");
  env.set("ALL_PROXY", "http://a:1");
  EXPECT_EQ(manifest_proxy(), "http://a:1");
}

TEST(ReleaseFetch, TheCheckThreadLogsASkippedCheckForAnEmptyAddress) {
  testing::ScopedEnv env("OSTREL_UPDATE_URL", "");
  testing::LogCapture log;
  // The channel is unbounded, so the result can be sent before this same thread gets to recv().
  auto [tx, rx] = chan::unbounded<gui::UpdateCheckResult>();
  gui::update_check_thread(std::move(tx), {}, [](const std::string& url) { return fetch_manifest_body(url); },
                           {2, 1, 0});
  auto got = rx.recv();
  ASSERT_TRUE(got);
  // A skipped check still sends a result, an empty one, so the receiver is not left waiting.
  EXPECT_FALSE(*got);
  const auto lines = log.matching("[update] check skipped: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[update] check skipped: ")) << lines[0];
}

TEST(ReleaseFetch, TheCheckThreadFindsANewerReleaseOnTheServerNamed) {
  LoopbackHttpServer server(answer(200));
  server.set_body(newer);
  testing::ScopedEnv env("OSTREL_UPDATE_URL", server.url("/latest.json"));
  testing::LogCapture log;
  auto [tx, rx] = chan::unbounded<gui::UpdateCheckResult>();
  // The fetcher comes from window_shell_hooks() rather than a lambda, so that wiring is tested
  // along with the check.
  gui::update_check_thread(std::move(tx), {}, window_shell_hooks().fetch_manifest, {2, 1, 0});
  auto got = rx.recv();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((**got).latest, (gui::Version{2, 2, 0}));
  EXPECT_TRUE(log.matching("[update] check skipped").empty());
}

}  // namespace
}  // namespace ostrel::app
