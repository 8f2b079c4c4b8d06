/*
 * Checks how the OpenVINO C library is found: which file is taken from a folder, which folders are
 * tried in which order, and what is said when none holds it. The folder cases use real files and
 * links, while the candidate lists and the message are built from paths that need not exist. The
 * last test runs the whole search in this process, so it sets OSTREL_OPENVINO_DIR and
 * LD_LIBRARY_PATH through ScopedEnv first.
 */
#include "worker/openvino_locate.h"

#include "base/environment.h"
#include "support/scoped_env.h"
#include "worker_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::worker {
namespace {

using ostrel::testing::fresh_test_folder;

// The temporary stream closes at the end of the statement, so the file is complete before the
// search looks at it. Its content is no library: the folder search must not depend on loading it.
void touch(const std::filesystem::path& p) { std::ofstream(p) << "lib"; }

TEST(OpenVinoLocate, LibraryTakenFromAFolder) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // name -> target (relative to the folder)
    std::vector<std::string> folders;
    std::optional<std::string> taken;
  };
  // The plain name wins over versioned ones, and among those the lowest version here is taken.
  // Links are followed and must end at a file: a dangling one, or one to a folder, does not count,
  // and a versioned file beside it is taken instead.
  const Case cases[] = {
      {{"libopenvino_c.so.2026.2.0", "libopenvino_c.so.2026.1.0"}, {}, {}, "libopenvino_c.so.2026.1.0"},
      {{"libopenvino_c.so.2026.2.0", "libopenvino_c.so.2026.1.0", "libopenvino_c.so"}, {}, {}, "libopenvino_c.so"},
      {{"real.so"}, {{"libopenvino_c.so", "real.so"}}, {}, "libopenvino_c.so"},
      {{}, {{"libopenvino_c.so", "nowhere.so"}}, {}, std::nullopt},
      {{}, {{"libopenvino_c.so", "sub"}}, {"sub"}, std::nullopt},
      {{}, {}, {"libopenvino_c.so"}, std::nullopt},
      {{"libopenvino.so", "openvino_c.so", "xlibopenvino_c.so"}, {}, {}, std::nullopt},
      {{"libopenvino_c.so.2026.2.0"}, {{"libopenvino_c.so", "nowhere.so"}}, {}, "libopenvino_c.so.2026.2.0"},
  };
  // The counter is raised while naming the folder, so a failure in folder case0 is printed as 1.
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = fresh_test_folder("case" + std::to_string(n++));
    for (const auto& f : c.files) touch(folder / f);
    for (const auto& d : c.folders) std::filesystem::create_directories(folder / d);
    // The target is stored as written, so real.so is looked up from the folder that holds the
    // link, not from the working directory.
    for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, folder / name);
    const auto taken = openvino_library_in(folder);
    if (c.taken) {
      EXPECT_EQ(taken, folder / *c.taken) << n;
    } else {
      EXPECT_EQ(taken, std::nullopt) << n;
    }
  }
  EXPECT_EQ(openvino_library_in(fresh_test_folder("x") / "missing"), std::nullopt);
}

TEST(OpenVinoLocate, CandidatesInSearchOrder) {
  const std::filesystem::path exe = "/opt/ostrel/bin/ostrel";
  auto labels = [](const std::vector<OpenVinoCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.label + "=" + c.folder.string());
    return out;
  };
  EXPECT_EQ(labels(openvino_candidates(std::string("/x/ov"), exe)),
            (std::vector<std::string>{"OSTREL_OPENVINO_DIR=/x/ov", "package dir=/opt/ostrel/bin/../lib/ostrel/openvino",
                                      "build output dir=/opt/ostrel/bin/../openvino/libs",
                                      "system package dir=/usr/lib/ostrel/openvino"}));
  EXPECT_EQ(openvino_candidates(std::string(""), exe).size(), 3u);
  EXPECT_EQ(openvino_candidates(std::nullopt, exe).size(), 3u);
  // A trailing or doubled slash still names the system package folder, which is listed once, so
  // three remain. The path ending in .. is its parent, a different folder, and makes four.
  EXPECT_EQ(openvino_candidates(std::string("/usr/lib/ostrel/openvino/"), exe).size(), 3u);
  EXPECT_EQ(openvino_candidates(std::string("/usr/lib/ostrel//openvino"), exe).size(), 3u);
  EXPECT_EQ(openvino_candidates(std::string("/usr/lib/ostrel/openvino/.."), exe).size(), 4u);
  // Without the program's path the two folders relative to it drop out.
  EXPECT_EQ(labels(openvino_candidates(std::string("/x"), std::nullopt)),
            (std::vector<std::string>{"OSTREL_OPENVINO_DIR=/x", "system package dir=/usr/lib/ostrel/openvino"}));
}

TEST(OpenVinoLocate, TheMissingRuntimeNamesEachFolderOnce) {
  struct Case {
    std::optional<std::string> env_dir;
    std::filesystem::path exe;
    std::string folders;  // as the reason lists them
    size_t count;
  };
  // The message shows cleaned paths, unlike the labels above: /usr/bin/../lib/ostrel/openvino
  // becomes /usr/lib/ostrel/openvino, equals the system folder and is counted once.
  const Case cases[] = {
      // Installed: the package folder is the system package folder.
      {std::nullopt, "/usr/bin/ostrel", "/usr/lib/ostrel/openvino, /usr/openvino/libs", 2},
      {std::string("/x/ov/"), "/opt/ostrel/bin/ostrel",
       "/x/ov, /opt/ostrel/lib/ostrel/openvino, /opt/ostrel/openvino/libs, /usr/lib/ostrel/openvino", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openvino_missing_text(openvino_candidates(c.env_dir, c.exe)),
              fmt::format("the OpenVINO runtime (2026.2.0) is not installed: none of the {} location(s) it was looked "
                          "for in ({}) holds libopenvino_c.so. Install OpenVINO 2026.2.0 in one of them, or set "
                          "OSTREL_OPENVINO_DIR to the folder that holds it",
                          c.count, c.folders));
  }
}

TEST(OpenVinoLocate, SearchPathForChildren) {
  // No colon may follow when there is nothing to append, since the dynamic loader reads an empty
  // entry as the current directory.
  EXPECT_EQ(library_path_with("/ov", std::nullopt), "/ov");
  EXPECT_EQ(library_path_with("/ov", std::string("")), "/ov");
  EXPECT_EQ(library_path_with("/ov", std::string("/a:/b")), "/ov:/a:/b");
  // The old value is not valid UTF-8 and is dropped as a whole.
  EXPECT_EQ(library_path_with("/ov", std::string("/\xff")), "/ov");
}

// In this process: the stand-in is found, loaded through its core library
// and LD_LIBRARY_PATH names its folder afterwards.
TEST(OpenVinoLocate, LocatingSetsTheSearchPathOfChildren) {
  for (const std::optional<std::string>& old : {std::optional<std::string>(), std::optional<std::string>("/a:/b")}) {
    ostrel::testing::ScopedEnv env("OSTREL_OPENVINO_DIR", ostrel::testing::fake_openvino_dir());
    env.set("LD_LIBRARY_PATH", old);
    ASSERT_TRUE(locate_openvino_runtime().ok());
    EXPECT_EQ(env_var("LD_LIBRARY_PATH"),
              old ? ostrel::testing::fake_openvino_dir() + ":" + *old : ostrel::testing::fake_openvino_dir());
  }
}

}  // namespace
}  // namespace ostrel::worker
