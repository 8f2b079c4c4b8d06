/*
 * Checks the platform layer: memory figures, user and system details, the user folder, free disk
 * space, thread priority and opening addresses or folders. Parsers are fed fixed tables of text,
 * while the readers of live values are held only to what any machine should satisfy. Tests that
 * depend on environment variables set them through ScopedEnv. The opener tests put a script of
 * their own in PATH and read back the arguments it wrote to a file.
 */
#include "base/platform.h"

#include "base/log.h"
#include "base/version.h"

#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ScopedEnv;

// Both values are needed, in either order, and are returned in bytes: 2048 kB becomes 2097152. The
// first line with a given name decides, so a later good MemTotal does not make up for a bad one.
TEST(Meminfo, ParsesKilobyteValuesOfTheFirstMatchingLine) {
  struct Case {
    std::string text;
    std::optional<HostMemory> want;
  };
  const std::vector<Case> cases = {
      {"MemTotal:        2048 kB\nMemFree:  1 kB\nMemAvailable:    1000 kB\n", HostMemory{2097152, 1024000, {}}},
      {"MemTotal: 2048 kB\r\nMemAvailable: 1000 kB\r\n", HostMemory{2097152, 1024000, {}}},
      {"MemAvailable: 1000 kB\nMemTotal: 2048 kB", HostMemory{2097152, 1024000, {}}},
      {"MemTotal: 2048 kB\nMemTotal: 4096 kB\nMemAvailable: 1 kB\n", HostMemory{2097152, 1024, {}}},
      {"MemTotal: 2048\nMemAvailable: 1000 kB\n", std::nullopt},         // a bare number
      {"MemTotal: x kB\nMemTotal: 2048 kB\nMemAvailable: 1 kB\n", std::nullopt},  // no second try
      {"MemTotal: 2048 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host_memory_from(c.text), c.want) << c.text;
}

// A plus sign, blanks around the parts and a missing blank before kB are accepted, while a missing
// unit, a minus or a fraction is not. The upper limit comes from multiplying by 1024:
// 18014398509481984 is 2 to the power of 54, and times 1024 it is one more than 64 bits hold, so
// the number below it is the largest accepted.
TEST(Meminfo, KilobyteValueRules) {
  struct Case {
    std::string text;
    std::optional<uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"  16 kB", 16384}, {"+3 kB", 3072},        {"0kB", 0},           {"\t 7 \tkB  ", 7168},
      {"-1 kB", {}},      {"kB", {}},             {"12", {}},           {"1 2 kB", {}},
      {"1.5 kB", {}},     {"18446744073709551616 kB", {}},  // beyond 64 bits
      {"18014398509481984 kB", {}},                            // fits, but not once multiplied
      {"18014398509481983 kB", uint64_t{18014398509481983} << 10},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_kb_value(c.text), c.want) << c.text;
}

// Only relations are checked, since the amounts differ from machine to machine. The pressure field
// must stay unset in a plain reading.
TEST(Meminfo, ThisMachineHasMemory) {
  const auto memory = read_host_memory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);
  EXPECT_FALSE(memory->pressure.has_value());
}

// Blanks at the ends, a line break and a plus sign are tolerated. 4294967295 is the largest 32-bit
// value, and the number after it gives nothing instead of wrapping to 0.
TEST(Usbfs, ParsesAnUnsigned32BitNumberOrNothing) {
  struct Case {
    std::string text;
    std::optional<uint32_t> want;
  };
  const std::vector<Case> cases = {
      {"16\n", 16u},      {"+512", 512u},    {"  0  ", 0u},          {"4294967295", 4294967295u},
      {"4294967296", {}}, {"-1", {}},         {"", {}},               {"+", {}},
      {"16 MB", {}},      {"0x10", {}},       {"\n", {}},             {"1 6", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usbfs_memory_mb(c.text), c.want) << c.text;
  // The module parameter exists only where usbcore is loaded; either answer is fine here.
  const bool present = fs::exists("/sys/module/usbcore/parameters/usbfs_memory_mb");
  // A missing file must give no value, not a zero that could be taken for a real setting.
  EXPECT_EQ(usbfs_memory_mb().has_value(), present);
}

// Below 2 to the power of 30 bytes the note shows whole megabytes, cut and not rounded: 1073741823
// is one byte short of 1024 MB and shows as 1023. From there on it shows gigabytes with one
// decimal, so 1610612736 gives 1.5.
TEST(LowMemoryNote, UsesPowersOfTwoAndCutsMegabytes) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "low memory (0 MB available)"},
      {1048575, "low memory (0 MB available)"},
      {1073741823, "low memory (1023 MB available)"},
      {1073741824, "low memory (1.0 GB available)"},
      {1610612736, "low memory (1.5 GB available)"},
      {uint64_t{17} << 30, "low memory (17.0 GB available)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_low_memory_note(bytes), text) << bytes;
}

// USER is tried first, then USERNAME, then LOGNAME. A variable that is unset, empty or not valid
// UTF-8 is passed over, and if none is left the name is empty, not an error.
TEST(WriterRecord, TakesTheFirstUsableUserVariable) {
  struct Case {
    std::optional<std::string> user, username, logname;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ann", "bob", "cid", "ann"},
      {"", "bob", "cid", "bob"},
      {std::nullopt, std::nullopt, "cid", "cid"},
      {"\xff\xfe", "", "cid", "cid"},
      {std::nullopt, "", "", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // All three variables are set in each case, so the tester's own login name cannot decide the
    // result.
    ScopedEnv env;
    env.set("USER", c.user);
    env.set("USERNAME", c.username);
    env.set("LOGNAME", c.logname);
    const Writer w = make_writer_record();
    EXPECT_EQ(w.user, c.want);
    EXPECT_EQ(w.tool, std::string("ostrel ") + build_description);
    EXPECT_EQ(w.os, os_description());
    EXPECT_FALSE(w.host.empty());
  }
}

// The release in the middle differs between machines, so only the two ends are compared. The 7 is
// the length of " x86_64", which ties this test to that architecture.
TEST(OsDescription, NamesKernelReleaseAndMachine) {
  const std::string d = os_description();
  EXPECT_EQ(d.rfind("Linux ", 0), 0u) << d;
  EXPECT_EQ(d.substr(d.size() - 7), " x86_64") << d;
}

TEST(UserDir, HomeOnlyWhenAbsoluteOtherwiseThePasswordDatabase) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // Copied into a path at once, because getpwuid returns shared storage that a later call may
  // overwrite.
  const fs::path db_home = entry->pw_dir;
  struct Case {
    std::optional<std::string> home;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"/home/ann", "/home/ann/.ostrel"},
      {"/", "/.ostrel"},
      {"", db_home / ".ostrel"},  // an empty HOME never puts the library into the working folder
      {"relative/dir", db_home / ".ostrel"},
      {std::nullopt, db_home / ".ostrel"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("HOME", c.home);
    auto dir = ostrel_user_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(*dir, c.want) << (c.home ? *c.home : "(unset)");
  }
}

// Real space can only be checked for being above zero. Each kind of bad path has a message of its
// own, so a path with a zero byte is reported as such and not cut at that byte and measured as
// "/tmp".
TEST(FreeDiskSpace, CountsBytesOrSaysWhyNot) {
  auto here = free_disk_space(OSTREL_TEST_OUT);
  ASSERT_TRUE(here.ok()) << here.error().message;
  EXPECT_GT(*here, 0u);

  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/no/such/folder/anywhere", "statvfs failed: No such file or directory (os error 2)"},
      {fs::path(std::string("/tmp/\xff\xfe")), "non-UTF-8 path"},
      {fs::path(std::string("/tmp\0/x", 7)), "path contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = free_disk_space(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(UsbPriority, OnlyTheFirstFailureIsLogged) {
  LogCapture captured;
  // Without the right to raise priority both calls fail; with it neither
  // does. Either way at most one warning appears.
  raise_usb_reader_priority();
  raise_usb_reader_priority();
  // The third call comes from a new thread, so the limit of one warning has to hold for the whole
  // process and not for each thread.
  std::thread([] { raise_usb_reader_priority(); }).join();
  EXPECT_LE(captured.messages().size(), 1u);
  for (const auto& m : captured.messages()) EXPECT_EQ(m.rfind("[platform] cannot raise the USB reader's priority (", 0), 0u);
}

// The scheme must stand at the very start, in any case of letters, with something after the
// slashes. A line break anywhere refuses the whole address, and so does a leading dash, which an
// opener could take for an option.
TEST(OpenUrl, OnlyHttpAndHttpsAddressesAreOpened) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.org/help", true},
      {"http://example.org", true},
      {"HTTPS://example.org", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"-a", false},
      {"--help https://x", false},
      {"javascript:alert(1)", false},
      {"example.org", false},
      {"https://example.org/\nsecond", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_url(url), ok) << url;
}

// A stand-in "xdg-open" earlier in PATH records the arguments it was given.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has a folder named after it, emptied first so that an args file from an earlier
    // run is not taken for a new one.
    dir_ = fs::path(OSTREL_TEST_OUT) / ("fake_opener_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path script = dir_ / "xdg-open";
    // The script writes one argument per line to args.tmp and then renames it, so args is complete
    // as soon as it exists. It calls /bin/mv by full path because PATH will hold nothing but this
    // folder.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir_ / "args.tmp").string()
                          << "\"\n/bin/mv \"" << (dir_ / "args.tmp").string() << "\" \"" << (dir_ / "args").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    env_.set("PATH", dir_.string());
  }

  // The arguments the opener received, once it has run (or none after 10 s).
  std::optional<std::string> received() {
    // Polls because the opener runs as a separate process and may not have finished when the call
    // under test returns.
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(dir_ / "args")) {
        std::ifstream in(dir_ / "args");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Stays on disk after the test; the next run of the same test removes it.
  fs::path dir_;
  ScopedEnv env_;
  LogCapture log_;
};

// The address holds a blank and characters a shell would act on. It must come back unchanged on
// one line, as a split at the blank would print two.
TEST_F(FakeOpener, UrlIsPassedAsOneArgumentWithoutAShell) {
  const std::string url = "https://example.org/a b;$(touch pwned)&x=`id`";
  open_url(url);
  EXPECT_EQ(received(), url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(FakeOpener, FolderIsPassedAsOneArgument) {
  open_folder_in_file_manager("/media/disk/my films");
  EXPECT_EQ(received(), "/media/disk/my films\n");
}

// A value that starts with a dash could be read as an option. The escape byte must appear in the
// log as the visible text \x1b, so that it cannot control a terminal showing the log.
TEST_F(FakeOpener, RefusedValuesAreLoggedAndNotOpened) {
  open_url("file:///etc/passwd");
  open_url("-n\x1b[2J");
  open_folder_in_file_manager("-n");
  open_folder_in_file_manager("relative/folder");
  const std::vector<std::string> want = {
      "[platform] refused to open file:///etc/passwd: only http and https addresses are opened",
      "[platform] refused to open -n\\x1b[2J: only http and https addresses are opened",
      "[platform] refused to open the file manager for -n: the folder must be an absolute path",
      "[platform] refused to open the file manager for relative/folder: the folder must be an absolute path",
  };
  EXPECT_EQ(log_.messages(), want);
  // Leaves an opener started by mistake time to write its file before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(FakeOpener, AMissingOpenerIsLogged) {
  // This folder is never created, so the search for xdg-open finds nothing. The messages are
  // compared right after the calls, so each failure has to be logged before its call returns.
  env_.set("PATH", (dir_ / "empty").string());
  open_url("https://example.org");
  open_folder_in_file_manager("/tmp");
  const std::vector<std::string> want = {
      "[platform] could not open https://example.org: No such file or directory (os error 2)",
      "[platform] could not open the file manager: No such file or directory (os error 2)",
  };
  EXPECT_EQ(log_.messages(), want);
}

}  // namespace
}  // namespace ostrel
