/*
 * Runs the main window hidden for one frame, prints the steady-clock time at which that frame was
 * finished, and can keep it as a PNG. A frame hook takes the time and the pixels while the window
 * runs; the outcome is judged after the run. The process then ends through _Exit, so the command
 * returns only when given too many arguments.
 */
#include "app/first_frame_command.h"

#include "app/png_file.h"
#include "app/process_entry.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace ostrel::app {
namespace {

void say(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Output into a pipe would otherwise sit in the buffer until it fills or is flushed later.
  std::fflush(stream);
}

Result<void> keep_picture(const std::filesystem::path& path, const gui::RgbaImage& frame) {
  // The Mat borrows the frame's pixels and is only read from, so the const_cast leads to no write.
  cv::Mat rgba(frame.height, frame.width, CV_8UC4, const_cast<uint8_t*>(frame.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  return write_png_file(path, bgr);
}

}  // namespace

std::string first_frame_line(std::chrono::steady_clock::time_point finished) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(finished.time_since_epoch()).count();
  return fmt::format("first frame finished at {} ns\n", ns);
}

int run_first_frame_command(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    say(stderr, "Error: __first-frame takes at most one argument, the PNG file to keep the first frame in.\n");
    return 1;
  }
  std::optional<std::chrono::steady_clock::time_point> finished;
  gui::RgbaImage picture;
  gui::set_frame_hooks({.before = {}, .after = [&](gui::WindowRole role, const std::function<gui::RgbaImage()>& pixels) {
                          // Other windows' frames are passed over, and a later main frame cannot
                          // move the time once it is set.
                          if (role != gui::WindowRole::main || finished) return;
                          // The frame counts once OpenGL has drawn it, as a swap on screen would show it.
                          glFinish();
                          finished = std::chrono::steady_clock::now();
                          say(stdout, first_frame_line(*finished));
                          // Read after the time is taken, so that keeping a picture adds nothing
                          // to the measurement.
                          if (!args.empty()) picture = pixels();
                        }});
  auto outcome =
      gui::run_window(gui::main_window_description(), gui::make_main_window(start_window_program({"ostrel"})),
                      gui::WindowRunOptions{.visible = false, .max_frames = 1});
  // The hook refers to this function's locals, so it goes once the run is over.
  gui::set_frame_hooks({});
  int status = 0;
  if (!outcome.ok()) {
    say(stderr, fmt::format("Error: the window could not open: {:#}\n", outcome.error()));
    status = 1;
  } else if (!finished) {
    say(stderr, "Error: the window closed before it drew its first frame.\n");
    status = 1;
  } else if (!args.empty()) {
    if (auto kept = keep_picture(args[0], picture); !kept.ok()) {
      say(stderr, fmt::format("Error: the first frame could not be kept: {:#}\n", kept.error()));
      status = 1;
    }
  }
  // Threads the start left running (the scanner search, the log upload)
  // may still use the process's shared tables: no static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ostrel::app
