// A real move between two file systems (the build folder and /dev/shm):
// copied with progress, and cancelled with nothing lost.
#include "gui/app/state_parts.h"
#include "gui/library/folder_choice.h"
#include "library_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::gui {
namespace {

using testing::file_text;
using testing::LibraryFixture;
namespace fs = std::filesystem;

// Each test moves the fixture's library to a folder under /dev/shm. A rename cannot cross file
// systems, so such a move has to copy the bytes and then remove the originals.
class CrossDeviceMove : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The process id and the test's name keep runs at the same time out of each other's folder.
    shm_ = fs::path("/dev/shm") /
           ("ostrel-move-" + std::to_string(::getpid()) + "-" + ostrel::testing::current_test_name());
    std::error_code ec;
    fs::remove_all(shm_, ec);
    struct stat a {
    }, b{};
    // Equal device numbers mean one file system, where a rename would do and the copy would go
    // untested. The base SetUp must have run by now, since `library_` is measured here. TearDown
    // still runs after a skip, and removing a folder that was never made does no harm.
    if (::stat("/dev/shm", &a) != 0 || ::stat(library_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    fs::create_directories(shm_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(shm_, ec);
  }
  fs::path shm_;
};

TEST_F(CrossDeviceMove, AMoveToAnotherFileSystemCopiesWithProgress) {
  const fs::path target = shm_ / "lib";
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), target, "");
  ASSERT_TRUE(ui_.click("Move the library"));
  const auto* moving = std::get_if<LibraryDialog::Moving>(&state().library_windows.dialog->state);
  ASSERT_NE(moving, nullptr);
  // A shared copy of the progress, because the dialog's state turns from Moving into Message when
  // the move ends and `moving` must not be read after that.
  const std::shared_ptr<MoveProgress> progress = moving->progress;
  const auto* done = wait_for_message();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text, "The library is now in " + target.string() + ".");
  // The bytes of the fixture's files: 3000 for image.tiff, 2 for session.json and 15 for
  // film_db.json make 3017.
  EXPECT_EQ(progress->total.load(), 3017u) << "the move measured the library";
  EXPECT_EQ(progress->done.load(), 3017u);
  EXPECT_EQ(file_text(target / "scans" / "20261201-101500-ab12" / "image.tiff"), std::string(3000, 'i'));
  EXPECT_EQ(file_text(library_ / "location.json"), library::pointer_json(target).value());
}

// The cancel flag raised before the copy starts: the move stops, and the
// library stays whole where it was.
TEST_F(CrossDeviceMove, ACancelledMoveLosesNothing) {
  const fs::path target = shm_ / "lib";
  auto progress = std::make_shared<MoveProgress>();
  // Raised before the thread exists, so the result does not hang on how fast the copy runs. A
  // click on the button would start the thread at once and leave no such moment, which is why the
  // Moving state is built by hand below.
  progress->cancel = true;
  auto [tx, rx] = chan::unbounded<library::LibraryMoveEvent>();
  Thread thread = library::start_library_move(std::move(tx), library_, target, progress, [] {});
  state().library_windows.dialog =
      LibraryDialog{LibraryDialog::Moving{std::move(rx), library_, target, progress, std::move(thread)}};
  const auto* done = wait_for_message();
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->error);
  EXPECT_EQ(done->text, "The move was cancelled. The library is still in " + library_.string() + ".");
  EXPECT_EQ(file_text(library_ / "scans" / "20261201-101500-ab12" / "image.tiff"), std::string(3000, 'i'));
  EXPECT_EQ(file_text(library_ / "film_db.json"), R"({"entries": []})");
  // Without location.json in the old folder nothing points to the target, so the next start finds
  // the library where it was.
  EXPECT_FALSE(fs::exists(library_ / "location.json"));
  EXPECT_FALSE(fs::exists(target / "scans"));
}

}  // namespace
}  // namespace ostrel::gui
