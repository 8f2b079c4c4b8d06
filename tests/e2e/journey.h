// The steps of a journey through the program's windows: each step has a
// number and a name, saves what the window shows as
// "NN-<name>.png" in the journey's folder, and a failure names the step and keeps its
// screenshot (and the labels the window drew, beside it).
#pragma once

#include "window_person.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace ostrel::e2e {

// Distinct colours in a rectangle of the picture (every second pixel).
inline size_t distinct_colours(const gui::RgbaImage& img, int x0, int y0, int x1, int y1) {
  std::set<uint32_t> seen;
  for (int y = std::max(y0, 0); y < std::min(y1, img.height); y += 2) {
    for (int x = std::max(x0, 0); x < std::min(x1, img.width); x += 2) {
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
      seen.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return seen.size();
}

class Journey {
 public:
  // Screenshots go to `out`.
  Journey(WindowPerson& person, std::filesystem::path out) : person_(person), out_(std::move(out)) {
    std::filesystem::create_directories(out_);
  }

  // Starts the next step; its number goes before its name in the files.
  void step(const std::string& name) {
    ++number_;
    name_ = name;
  }
  [[nodiscard]] std::string where() const { return fmt::format("step {:02} ({})", number_, name_); }

  // What the window shows now, saved under the step's name (with `suffix`).
  std::optional<gui::RgbaImage> shoot(WindowRole role = WindowRole::main, const std::string& suffix = "") {
    auto shot = person_.grab(role);
    const std::string base = fmt::format("{:02}-{}{}", number_, name_, suffix);
    if (shot) {
      const auto written = gui::write_png((out_ / (base + ".png")).string(), *shot);
      if (!written.ok()) failures_.push_back(where() + ": " + written.error().message);
    }
    std::ofstream labels(out_ / (base + ".labels.txt"));
    for (const auto& w : person_.widgets(role))
      labels << fmt::format("{} [{:.0f},{:.0f} {:.0f},{:.0f}]{}\n", w.label, w.min.x, w.min.y, w.max.x, w.max.y,
                            w.enabled ? "" : " (disabled)");
    return shot;
  }

  // Records a failure of this step with its screenshot kept; false, so
  // that a step can `return journey.fail(...)`.
  bool fail(const std::string& why) {
    (void)shoot(WindowRole::main, "-FAILED");
    failures_.push_back(
        fmt::format("{}: {} (screenshot {}/{:02}-{}-FAILED.png)", where(), why, out_.string(), number_, name_));
    return false;
  }

  // The step's check: a failure when `ok` is false.
  bool check(bool ok, const std::string& why) { return ok || fail(why); }

  // The folder the screenshots go to.
  [[nodiscard]] const std::filesystem::path& folder() const { return out_; }

  // Every failure so far, each naming its step.
  [[nodiscard]] const std::vector<std::string>& failures() const { return failures_; }

 private:
  WindowPerson& person_;
  std::filesystem::path out_;
  int number_ = 0;
  std::string name_;
  std::vector<std::string> failures_;
};

}  // namespace ostrel::e2e
