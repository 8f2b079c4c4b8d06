// A temporary home whose default library holds a little of everything, and
// the window's library step driven alone, frame by frame, with an injected
// monotonic clock.
#pragma once

#include "base/file_io.h"
#include "gui/app/library_location.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace ostrel::gui::testing {

namespace fs = std::filesystem;

inline void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(replace_file_contents(path, bytes).ok()) << path;
}

inline std::string file_text(const fs::path& path) { return read_whole_file(path).value_or("<missing>"); }

class LibraryFixture : public ::testing::Test {
 protected:
  // Each frame runs the library step alone unless `body` says otherwise.
  explicit LibraryFixture(FrameBody body = [](AppState& s) { update_library_location(s); })
      : home_("library_location_" + ostrel::testing::current_test_name()),
        library_(home_.path() / ".ostrel"),
        ui_(StartupInputs{}, std::move(body)) {
    library::reset_library_location_cache();
    state().clock = Clock{[this] { return now_; }, {}};
    state().library_windows.last_marker_check = now_;
  }
  ~LibraryFixture() override { library::reset_library_location_cache(); }

  void SetUp() override {
    put_file(library_ / "scans" / "20261201-101500-ab12" / "image.tiff", std::string(3000, 'i'));
    put_file(library_ / "scans" / "20261201-101500-ab12" / "session.json", "{}");
    put_file(library_ / "film_db.json", R"({"entries": []})");
  }

  AppState& state() { return ui_.state(); }

  void advance(std::chrono::milliseconds d) { now_ += d; }

  // Frames until the move's message comes (the move runs on its thread).
  const LibraryDialog::Message* wait_for_message() {
    for (int i = 0; i < 3000; ++i) {
      ui_.frame();
      if (state().library_windows.dialog) {
        if (auto* m = std::get_if<LibraryDialog::Message>(&state().library_windows.dialog->state)) return m;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  // The widget whose text contains `part`, in the last frame.
  std::optional<ui::RecordedWidget> shown_containing(std::string_view part) const {
    for (const auto& w : ui_.widgets().widgets())
      if (w.label.find(part) != std::string::npos) return w;
    return std::nullopt;
  }

  ostrel::testing::TempHome home_;
  fs::path library_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  HeadlessUi ui_;
};

}  // namespace ostrel::gui::testing
