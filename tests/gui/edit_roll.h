// A small open roll for the edit tests: numbered frames without a scan
// file, its own folder for "session.json", and a clock the test moves by
// hand.
#pragma once

#include "base/file_io.h"
#include "gui/roll/roll_session.h"
#include "records/session.h"
#include "written_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui::testing {

inline std::string test_folder_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

struct EditRoll {
  std::filesystem::path folder;
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  RollSession roll;

  explicit EditRoll(uint32_t frame_count)
      : folder(std::filesystem::path(OSTREL_TEST_OUT) / "edit_rolls" / test_folder_name()) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    roll.id = 1;
    roll.folder = folder;
    for (uint32_t i = 0; i < frame_count; ++i) {
      const uint32_t start = 100 + i * 1000;
      roll.frames.push_back({static_cast<float>(start + 450), start, start + 900, i + 1, true});
    }
    roll.next_frame_number = frame_count + 1;
    roll.clock.monotonic = [now = now] { return *now; };
  }

  void advance(std::chrono::milliseconds by) { *now += by; }

  // What the roll has handed to its writer is on disk before it is looked at.
  bool saved() const {
    roll.record_writer.wait_until_idle();
    return std::filesystem::exists(folder / "session.json");
  }

  // The record as written, read back by the program's own reader; the test
  // stops when there is none.
  SessionJson written() const {
    roll.record_writer.wait_until_idle();
    return written_session(folder);
  }

  std::string written_text() const {
    roll.record_writer.wait_until_idle();
    return read_whole_file(folder / "session.json").value_or("");
  }
};

}  // namespace ostrel::gui::testing
