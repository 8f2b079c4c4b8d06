#include "base/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace ostrel::log {
namespace {

std::atomic<int> g_max_level{static_cast<int>(Level::info)};
std::atomic<bool> g_stderr{true};

struct Sinks {
  std::mutex mutex;  // guards `list` and `next_id`, and serialises writes so lines never interleave
  std::vector<std::pair<int, Sink>> list;
  int next_id = 1;
};

Sinks& sinks() {
  static Sinks& s = *new Sinks;
  return s;
}

bool is_own_target(std::string_view target) {
  const auto sep = target.find("::");
  return target.substr(0, sep) == "ostrel";
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::off: return "OFF";
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

Level max_level() { return static_cast<Level>(g_max_level.load()); }
void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

bool enabled(Level level, std::string_view target) {
  if (level == Level::off) return false;
  const int lim = g_max_level.load();
  const int lvl = static_cast<int>(level);
  if (lvl > lim) return false;
  return is_own_target(target) || lvl <= static_cast<int>(Level::warn);
}

std::string log_timestamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03}", buf, tv.tv_usec / 1000);
}

std::string format_line(std::string_view stamp, Level level, std::string_view target, std::string_view message) {
  if (is_own_target(target)) return fmt::format("{} {:<5} {}", stamp, level_name(level), message);
  return fmt::format("{} {:<5} {}: {}", stamp, level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  const std::string line = format_line(log_timestamp(), level, target, message);
  const Record record{level, target, message};
  std::lock_guard lock(sinks().mutex);
  if (g_stderr.load()) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
  for (auto& [id, sink] : sinks().list) sink(line, record);
}

int add_sink(Sink sink) {
  std::lock_guard lock(sinks().mutex);
  const int id = sinks().next_id++;
  sinks().list.emplace_back(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  std::lock_guard lock(sinks().mutex);
  auto& l = sinks().list;
  for (auto it = l.begin(); it != l.end(); ++it) {
    if (it->first == id) {
      l.erase(it);
      return;
    }
  }
}

void set_stderr_enabled(bool on) { g_stderr.store(on); }

std::string escape_outside_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace ostrel::log
