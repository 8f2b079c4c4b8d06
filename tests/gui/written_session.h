// The "session.json" a roll folder holds, read back by the program's own
// reader. Tests read the fields of what it returns on the next line, so a
// record that is missing or unreadable stops the test here, with the
// reason, instead of handing on an empty record to be indexed.
#pragma once

#include "base/file_io.h"
#include "records/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::gui::testing {

namespace detail {

inline void read_written_session(const std::filesystem::path& folder, std::optional<SessionJson>& out) {
  const auto text = read_whole_file(folder / "session.json");
  ASSERT_TRUE(text.has_value()) << "no readable session.json in " << folder;
  auto record = read_session_json(*text);
  ASSERT_TRUE(record.ok()) << "session.json in " << folder << " does not read: " << record.error().message;
  out = std::move(record.value());
}

}  // namespace detail

// A helper that returns a value cannot end the test through ASSERT alone:
// the failure is recorded by the ASSERT and the exception ends the test.
inline SessionJson written_session(const std::filesystem::path& folder) {
  std::optional<SessionJson> record;
  detail::read_written_session(folder, record);
  if (!record) throw std::runtime_error("the test cannot go on without the written session.json");
  return std::move(*record);
}

}  // namespace ostrel::gui::testing
