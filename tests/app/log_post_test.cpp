// The log upload's HTTP client against HTTPS servers on this computer with
// certificates made for the test: it refuses a server it cannot trust and
// one whose certificate names another host, and it does not follow a
// redirect.
#include "app/log_post.h"

#include "support/loopback_http_server.h"
#include "support/test_certificate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ostrel::app {
namespace {

using testing::LoopbackHttpServer;
using testing::make_test_certificate;
using testing::TestCertificate;

const HeaderList headers{{"Content-Type", "application/gzip"}};

LoopbackHttpServer::Responder answer(int status) {
  return [status](const LoopbackHttpServer::Request&) { return std::optional<int>(status); };
}

TEST(LogPost, RefusesServersItCannotTrust) {
  const TestCertificate trusted = make_test_certificate("IP:127.0.0.1");
  const TestCertificate stranger = make_test_certificate("IP:127.0.0.1");
  const TestCertificate elsewhere = make_test_certificate("DNS:elsewhere.invalid");
  struct Case {
    const char* what;
    const TestCertificate& served;
    bool accepted;
  };
  const Case cases[] = {
      {"a certificate the client trusts", trusted, true},
      {"a certificate no one the client trusts signed", stranger, false},
      {"a trusted certificate for another host", elsewhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server(answer(200), c.served);
    LogPoster poster(trusted.cert_pem + elsewhere.cert_pem);
    const auto posted = poster.post(server.url("/api/ostrel/logs/x"), headers, "body");
    if (c.accepted) {
      ASSERT_TRUE(posted.ok()) << posted.error().message;
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].body, "body");
    } else {
      ASSERT_FALSE(posted.ok());
      EXPECT_TRUE(server.requests().empty()) << "nothing reaches a server the client refused";
    }
  }
  // With the system's authorities, a certificate made here is refused too.
  LoopbackHttpServer server(answer(200), trusted);
  const auto posted = LogPoster().post(server.url("/api/ostrel/logs/x"), headers, "body");
  ASSERT_FALSE(posted.ok());
  EXPECT_NE(posted.error().message.find("certificate"), std::string::npos) << posted.error().message;
  EXPECT_TRUE(server.requests().empty());
}

TEST(LogPost, DoesNotFollowARedirect) {
  const TestCertificate trusted = make_test_certificate("IP:127.0.0.1");
  for (const int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    LoopbackHttpServer server(
        [status](const LoopbackHttpServer::Request& r) {
          return std::optional<int>(r.target == "/moved" ? 200 : status);
        },
        trusted);
    server.redirect_to(server.url("/moved"));
    LogPoster poster(trusted.cert_pem);
    const Result<void> sent = poster.post(server.url("/api/ostrel/logs/x"), headers, "body");
    ASSERT_FALSE(sent.ok()) << "a redirect is not a file taken";
    EXPECT_EQ(sent.error().message,
              fmt::format("the server answered with HTTP status {}, a redirect that is not followed", status));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "only the request sent: " << (requests.size() > 1 ? requests[1].target : "");
    EXPECT_EQ(requests[0].target, "/api/ostrel/logs/x");
  }
}

// A server whose reply never ends: the upload reads the first 64 KiB of it
// and stops, judged by its status, where it would otherwise read gigabytes
// until its time ran out.
TEST(LogPost, AnEndlessReplyIsNotReadToItsEnd) {
  const TestCertificate trusted = make_test_certificate("IP:127.0.0.1");
  LoopbackHttpServer server(answer(200), trusted);
  server.send_endless_body();
  const Result<void> sent = LogPoster(trusted.cert_pem).post(server.url("/api/ostrel/logs/x"), headers, "body");
  EXPECT_TRUE(sent.ok()) << sent.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "body");
  // What the sockets' buffers take besides the 64 KiB read.
  EXPECT_LT(server.endless_bytes_sent(), uint64_t{64} << 20);
}

}  // namespace
}  // namespace ostrel::app
