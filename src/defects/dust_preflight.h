// The one check at start-up whether detection can run on this computer:
// the worker's self-test, its verdict read from its standard error.
#pragma once

#include "base/chan.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::defects {

struct DustPreflightResult {
  enum class Kind { passed = 0, unusable = 1 } kind = Kind::unusable;
  std::string text;  // passed: the worker's result line or "ok"; unusable: the reason
  friend bool operator==(const DustPreflightResult&, const DustPreflightResult&) = default;
};

struct DustPreflightLimits {
  // A self-test still running after this is stopped.
  std::chrono::milliseconds self_test{std::chrono::seconds(60)};
};

// The output kept of a self-test: its last 64 KiB.
inline constexpr size_t preflight_output_max_bytes = 64 * 1024;

// The first line of `text` (split at "\n", a "\r" before it dropped) that
// contains `needle`, without its leading "[linter-worker] " prefixes and
// trimmed; none when no line contains it.
std::optional<std::string> find_worker_line(std::string_view text, std::string_view needle);

// Runs the self-test and judges it, logging under ostrel::dust.
DustPreflightResult run_dust_preflight(const DustPreflightLimits& limits = {});

// The thread's body: sends one result, then asks for a repaint.
void dust_preflight_thread(chan::Sender<DustPreflightResult> tx, std::function<void()> repaint,
                           DustPreflightLimits limits = {});

}  // namespace ostrel::defects
