// The emulated scanner's file system kept in a folder between runs: what
// the scanner is told to write lands there byte for byte, a power-on reads
// it back, and a folder it cannot use whole is refused, moved aside and
// replaced by a fresh file system.
#include "emulated_fixture.h"
#include "scanners/velket_fs.h"
#include "scanners/velket_fs_write.h"
#include "scanners/velket_session.h"
#include "support/log_capture.h"
#include "support/named_pipe.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace ostrel::scanners {
namespace {

namespace fs = std::filesystem;
namespace emu = usb::emu;

// Runs the emulated scanner against a folder in a temporary home and compares both sides: what the
// scanner lists and returns, and what lies on disk. A power-on is a reset that names the folder,
// and that is when the folder is read; later writes to the scanner go through to it. Tests
// therefore prepare the folder first, power on, and only then look at the scanner or the files.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Empty optional for a file that cannot be opened, so a missing file never passes for an empty
// one.
std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of its statement, so the text is in the file
// before the caller goes on to power on the scanner.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class EmulatedFsStore : public ostrel::testing::EmulatedScannerTest {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    home_ = std::make_unique<ostrel::testing::TempHome>("emulated_fs_store_" + ostrel::testing::current_test_name());
    folder_ = home_->path() / "state" / "emulated-velket-135";
    // Makes only the parent: the kept folder itself does not exist until a test or the scanner
    // creates it.
    fs::create_directories(folder_.parent_path());
  }
  void TearDown() override {
    // Resets the emulator without a folder before the temporary home is deleted, so it no longer
    // keeps its files in a place that is gone.
    emu::reset();
    home_.reset();
  }
  void power_on(bool with_folder = true) {
    emu::reset({.fs_folder = with_folder ? std::optional<fs::path>(folder_) : std::nullopt});
    emu::set_pace(emu::Pace::Fast);
  }
  // Null when the session does not open, with the failure already recorded; callers assert on the
  // result before they use it.
  std::unique_ptr<VelketSession> session() {
    auto opened = open_velket_session({}, true);
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
  // The folders beside the kept one that a refusal moved it to.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder_.parent_path())) {
      if (entry.path().filename().string().starts_with("emulated-velket-135.unreadable-")) out.push_back(entry.path());
    }
    return out;
  }

  std::unique_ptr<ostrel::testing::TempHome> home_;
  fs::path folder_;
};

TEST_F(EmulatedFsStore, WhatTheScannerWritesIsKeptAndReadBackAtTheNextPowerOn) {
  power_on();
  const std::string record = R"({"schema_version":1,"scanner":"000000000000000000000000"})";
  std::string image(9000, '\0');
  // Since 7 and 256 share no factor, each run of 256 bytes holds every byte value once, zeros and
  // line ends included, so a write that treats the data as text would show.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  {
    auto s = session();
    ASSERT_TRUE(s);
    ASSERT_TRUE(velket_fs_write_file(*s, "uniformity-20260301T100000Z.tiff", bytes_of(image)).ok());
    ASSERT_TRUE(velket_fs_write_file(*s, "calibration.json.new", bytes_of(record)).ok());
    // The record goes in under a passing name and is then renamed, so the folder has to follow
    // renames and removals as well as writes.
    ASSERT_TRUE(velket_fs_rename(*s, "calibration.json.new", "calibration.json").ok());
    ASSERT_TRUE(velket_fs_write_file(*s, "scratch.bin", bytes_of("gone soon")).ok());
    ASSERT_TRUE(velket_fs_remove(*s, "scratch.bin").ok());
  }
  EXPECT_EQ(file_text(folder_ / "calibration.json"), record);
  EXPECT_EQ(file_text(folder_ / "uniformity-20260301T100000Z.tiff"), image);
  EXPECT_FALSE(fs::exists(folder_ / "calibration.json.new")) << "renamed away";
  EXPECT_FALSE(fs::exists(folder_ / "scratch.bin")) << "removed";

  // Off and on again: the scanner holds what it held, the factory record first.
  power_on();
  // The image was written before the record yet is listed after it, so the order after a power-on
  // is not the order of writing.
  EXPECT_EQ(emu::fs_list(),
            (std::vector<std::string>{"factory.json", "calibration.json", "uniformity-20260301T100000Z.tiff"}));
  auto s = session();
  ASSERT_TRUE(s);
  auto read = read_scanner_file_blocking(s->runtime, s->interface, "calibration.json", calibration_record_max_bytes);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(std::string(read->begin(), read->end()), record);
}

TEST_F(EmulatedFsStore, WithoutAFolderNothingIsReadOrWritten) {
  write_text(folder_ / "calibration.json", "kept from before");
  power_on(false);
  EXPECT_EQ(emu::fs_list(), std::vector<std::string>{"factory.json"});
  // Checks the other direction: a write to the scanner must leave the file of the same name on
  // disk alone.
  emu::fs_put("calibration.json", bytes_of("this run's"));
  EXPECT_EQ(file_text(folder_ / "calibration.json"), "kept from before");
}

TEST_F(EmulatedFsStore, AFolderThatCannotBeUsedWholeIsMovedAsideAndTheScannerStartsFresh) {
  const fs::path outside = home_->path() / "outside.json";
  // The link's target holds a well-formed record, so the refusal comes from its being a link and
  // not from its contents.
  write_text(outside, R"({"schema_version":1,"scanner":"000000000000000000000000"})");
  // Declared outside the cases so that the pipe outlives the power-on and can be asked afterwards
  // whether anything opened it; null in the cases without one.
  std::unique_ptr<ostrel::testing::NamedPipe> pipe;
  const struct {
    const char* what;
    std::function<void()> make;
    std::string why;  // in the log line
  } cases[] = {
      {"a named pipe", [&] { pipe = std::make_unique<ostrel::testing::NamedPipe>(folder_ / "calibration.json"); },
       (folder_ / "calibration.json").string() + " is not a regular file"},
      {"a link to a file outside", [&] { fs::create_symlink(outside, folder_ / "calibration.json"); },
       (folder_ / "calibration.json").string() + " is not a regular file"},
      {"a file larger than the scanner's storage",
       [&] {
         std::ofstream(folder_ / "uniformity-20260301T100000Z.tiff").close();
         // Sets the length without writing 16 MiB of data: 16 * 1024 * 1024 is the 16777216 in the
         // expected message.
         fs::resize_file(folder_ / "uniformity-20260301T100000Z.tiff", 16 * 1024 * 1024);
       },
       (folder_ / "uniformity-20260301T100000Z.tiff").string() +
           " is 16777216 bytes, more than the scanner's 16 MiB storage has room for"},
      {"files that together overfill it",
       [&] {
         // Either file would fit alone; the second one read crosses the limit. Directory order is
         // not fixed, so the expected text leaves out the file's name.
         for (const char* name : {"a.bin", "b.bin"}) {
           std::ofstream(folder_ / name).close();
           fs::resize_file(folder_ / name, 8 * 1024 * 1024);
         }
       },
       " is 8388608 bytes, more than the scanner's 16 MiB storage has room for"},
      {"a folder that is a file",
       [&] {
         fs::remove_all(folder_);
         write_text(folder_, "not a folder");
       },
       folder_.string() + " is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case had moved aside, so that the count of one further down belongs
    // to this case alone.
    for (const fs::path& p : set_aside()) fs::remove_all(p);
    fs::remove_all(folder_);
    // A good file beside the bad one, with a serial of its own: if the scanner took over the
    // usable part of a refused folder, this serial would show up in it.
    write_text(folder_ / "factory.json", R"({"serial":"kept"})");
    c.make();
    // Must exist before the power-on, which is when the warning is logged.
    ostrel::testing::LogCapture log;
    power_on();
    EXPECT_EQ(emu::fs_list(), std::vector<std::string>{"factory.json"});
    const auto factory = emu::fs_get("factory.json");
    ASSERT_TRUE(factory);
    EXPECT_NE(std::string(factory->begin(), factory->end()), R"({"serial":"kept"})") << "the seed, not the folder's";
    EXPECT_FALSE(emu::fs_get("calibration.json"));
    EXPECT_FALSE(pipe && pipe->waited_on()) << "the pipe was opened as if to read it";

    size_t warned = 0;
    for (const auto& line : log.lines()) {
      if (line.level != log::Level::warn) continue;
      EXPECT_TRUE(line.message.starts_with("The emulated scanner's kept file system cannot be used, because "))
          << line.message;
      EXPECT_NE(line.message.find(c.why), std::string::npos) << line.message;
      EXPECT_TRUE(line.message.ends_with(", and the scanner starts with a fresh file system.")) << line.message;
      ++warned;
    }
    EXPECT_EQ(warned, 1u);
    // Nothing is destroyed: the whole folder is beside its old place, and
    // the next write starts the folder anew.
    const std::vector<fs::path> aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_FALSE(fs::exists(folder_));
    emu::fs_put("calibration.json", bytes_of("new"));
    EXPECT_EQ(file_text(folder_ / "calibration.json"), "new");
    // Leaves the pointer null for the following cases, whose check on the pipe then passes without
    // one.
    pipe.reset();
  }
}

}  // namespace
}  // namespace ostrel::scanners
