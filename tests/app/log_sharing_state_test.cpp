#include "app/log_sharing_state.h"

#include "base/file_io.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

TEST(LogSharingState, ReadingTakesBothFormsAndFallsBackWhole) {
  testing::TempHome home("LogSharingStateRead");
  const fs::path path = home.path() / "log_upload.json";
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    LogUploadState want;
  };
  const std::vector<Case> cases = {
      {"[true]", {true, "", {}}},
      {" [false, \"m\"] \n", {false, "m", {}}},
      {"[null, \"m\", {\"a.log\": 7}]", {std::nullopt, "m", {{"a.log", 7}}}},
      {"[true, \"m\", {}, 1]", {}},
      {"{\"send\": \"yes\"}", {}},
      {"{\"send\": true, \"other\": [1, {\"x\": 2}], \"machine\": \"" + id + "\"}", {true, id, {}}},
      {"{\"sent\": {\"b\": 1, \"a\": 18446744073709551615, \"b\": 3}}", {std::nullopt, "", {{"a", 18446744073709551615u}, {"b", 3}}}},
      {"{\"sent\": {\"a\": -1}, \"send\": true}", {}},
      {"{\"sent\": {\"a\": 1.5}, \"send\": true}", {}},
      {"{\"sent\": {\"a\": 18446744073709551616}, \"send\": true}", {}},
      {"{\"send\": true, \"send\": true}", {}},
      {"{\"send\": true} x", {}},
      {"{\"machine\": 5, \"send\": true}", {}},
      {"\"send\"", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(write_whole_file(path, c.text), 0);
    EXPECT_EQ(read_log_upload_state(path), c.want) << c.text;
  }
  fs::remove(path);
  EXPECT_EQ(read_log_upload_state(path), LogUploadState{});
  fs::create_directories(path);
  EXPECT_EQ(read_log_upload_state(path), LogUploadState{});
}

TEST(LogSharingState, WrittenFormIsFixed) {
  testing::TempHome home("LogSharingStateWrite");
  const fs::path path = home.path() / "log_upload.json";
  ASSERT_TRUE(save_log_upload_state(path, {}).ok());
  EXPECT_EQ(read_whole_file(path), "{\n  \"send\": null,\n  \"machine\": \"\",\n  \"sent\": {}\n}");
  const LogUploadState full{true, "ab", {{"b.log", 2}, {"a.log", 18446744073709551615u}}};
  ASSERT_TRUE(save_log_upload_state(path, full).ok());
  EXPECT_EQ(read_whole_file(path),
            "{\n  \"send\": true,\n  \"machine\": \"ab\",\n  \"sent\": {\n    \"a.log\": 18446744073709551615,\n"
            "    \"b.log\": 2\n  }\n}");
  EXPECT_EQ(read_log_upload_state(path), full);
}

TEST(LogSharingState, MachineIds) {
  for (int i = 0; i < 4; ++i) {
    const auto id = new_machine_id();
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_machine_id(*id)) << *id;
    EXPECT_EQ((*id)[12], '4');                                   // version 4
    EXPECT_NE(std::string("89ab").find((*id)[16]), std::string::npos);  // RFC 4122 variant
  }
  EXPECT_NE(new_machine_id(), new_machine_id());
  for (const char* bad : {"", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "0123456789abcdef-123456789abcdef"})
    EXPECT_FALSE(is_machine_id(bad)) << bad;
}

TEST(LogSharingState, EndpointFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> want;
  };
  const std::string builtin(builtin_log_upload_endpoint());
  // A build without a server of its own sends nothing unless told where.
  const std::optional<std::string> builtin_or_none =
      builtin.empty() ? std::nullopt : std::optional<std::string>(builtin);
  const std::vector<Case> cases = {
      {std::nullopt, builtin_or_none},
      {"\xFF\xFE", builtin_or_none},
      {"", std::nullopt},
      {"https://logs.example.net/api///", "https://logs.example.net/api"},
      {"http://127.0.0.1:8080/x/", "http://127.0.0.1:8080/x"},
      {"http://localhost:1/x", "http://localhost:1/x"},
      {"http://[::1]:1/x", "http://[::1]:1/x"},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"http://logs.example.net/x", std::nullopt},
      {"http://127.0.0.1@logs.example.net/x", std::nullopt},
      {"http://127.0.0.1.example.net/x", std::nullopt},
      {"https://user:secret@logs.example.net/x", std::nullopt},
      {"https://logs.example.net/x?key=1", std::nullopt},
      {"ftp://logs.example.net/x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"logs.example.net/x", std::nullopt},
  };
  testing::LogCapture capture;
  for (const Case& c : cases) {
    testing::ScopedEnv env("OSTREL_LOG_UPLOAD_URL", c.value);
    EXPECT_EQ(log_upload_endpoint(), c.want) << c.value.value_or("(unset)");
  }
  if (!builtin.empty()) EXPECT_TRUE(is_accepted_upload_endpoint(builtin));
  // Refused addresses warn once per process, not once per call.
  const auto warnings = capture.matching("is not used");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"/\""), std::string::npos) << warnings[0];  // the first refused value as given
}

}  // namespace
}  // namespace ostrel::app
