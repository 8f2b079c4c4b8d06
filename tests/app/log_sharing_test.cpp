// The log-sharing answer the window starts with.
#include "app/log_sharing.h"
#include "app/log_sharing_state.h"

#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::app {
namespace {

TEST(LogSharing, AnswerAtStart) {
  testing::TempHome home("log_sharing_home");
  const auto file = home.path() / ".ostrel" / "log_upload.json";
  std::filesystem::create_directories(file.parent_path());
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
  if (builtin_log_upload_endpoint().empty()) {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", std::nullopt);
    EXPECT_EQ(log_sharing_at_start(), false) << "a build that names no server never asks";
  }
}

}  // namespace
}  // namespace ostrel::app
