#include "app/log_sharing.h"

#include "base/environment.h"
#include "base/file_io.h"
#include "base/platform.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

namespace ostrel::app {
namespace {

constexpr std::string_view builtin_log_upload_endpoint = "https://logs.dervo.engineering/api/ostrel/logs";
// The file holds an answer, a machine id and a list of sent logs.
constexpr uint64_t log_upload_file_limit = 1u << 20;

}  // namespace

std::optional<std::string> log_upload_endpoint() {
  std::optional<std::string> value = env_var("OSTREL_LOG_UPLOAD_URL");
  if (!value || !is_valid_utf8(*value)) return std::string(builtin_log_upload_endpoint);
  if (value->empty()) return std::nullopt;
  while (!value->empty() && value->back() == '/') value->pop_back();
  return value;
}

std::optional<bool> read_log_upload_send(const std::filesystem::path& file) {
  auto text = read_regular_file(file, log_upload_file_limit);
  if (!text.ok()) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* send = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("send");
    if (it != doc.end()) send = &*it;
  } else if (doc.is_array() && doc.size() <= 3) {
    if (!doc.empty()) send = &doc[0];
  }
  if (send == nullptr || !send->is_boolean()) return std::nullopt;
  return send->get<bool>();
}

std::optional<bool> log_sharing_at_start() {
  if (!log_upload_endpoint()) return false;
  auto dir = ostrel_user_dir();
  if (!dir.ok()) return std::nullopt;
  return read_log_upload_send(dir.value() / "log_upload.json");
}

}  // namespace ostrel::app
