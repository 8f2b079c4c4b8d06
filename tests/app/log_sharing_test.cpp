// The log-sharing answer the window starts with.
#include "app/log_sharing.h"

#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::app {
namespace {

TEST(LogSharing, Endpoint) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"https://example.test/logs///", "https://example.test/logs"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"///", ""},  // still on; every request of the run then fails
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", c.variable);
    EXPECT_EQ(log_upload_endpoint(), c.endpoint) << *c.variable;
  }
  for (const std::optional<std::string>& builtin : {std::optional<std::string>(), std::optional<std::string>("\xff")}) {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", builtin);
    const auto endpoint = log_upload_endpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(endpoint->starts_with("https://")) << *endpoint;
    EXPECT_TRUE(endpoint->ends_with("/api/ostrel/logs")) << *endpoint;
  }
}

TEST(LogSharing, StoredAnswer) {
  testing::TempHome home("log_sharing_home");
  const auto file = home.path() / ".ostrel" / "log_upload.json";
  std::filesystem::create_directories(file.parent_path());
  struct Case {
    const char* text;
    std::optional<bool> send;
  };
  const Case cases[] = {
      {"{\"send\": true, \"machine\": \"\", \"sent\": {}}", true},
      {"{\"machine\": \"ab\", \"send\": false}", false},
      {"{\"send\": null}", std::nullopt},
      {"{}", std::nullopt},
      {"[true]", true},
      {"[false, \"\", {}]", false},
      {"[true, \"\", {}, 4]", std::nullopt},  // more than three elements
      {"{\"send\": \"yes\"}", std::nullopt},
      {"{\"send\": true", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(read_log_upload_send(file), c.send) << c.text;
  }

  std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"send\": true}";
  {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", "");
    EXPECT_EQ(log_sharing_at_start(), false) << "sharing off: never asked";
  }
  {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", "http://127.0.0.1:9");
    EXPECT_EQ(log_sharing_at_start(), true);
    std::filesystem::remove(file);
    EXPECT_EQ(log_sharing_at_start(), std::nullopt) << "no file: the window asks";
  }
}

}  // namespace
}  // namespace ostrel::app
