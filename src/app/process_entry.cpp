#include "app/process_entry.h"

#include "app/autolevels_command.h"
#include "app/crash_report.h"
#include "app/emulated_scanner_start.h"
#include "app/first_frame_command.h"
#include "app/legacy_command.h"
#include "app/log_sharing.h"
#include "app/log_upload.h"
#include "app/logging.h"
#include "app/release_fetch.h"
#include "app/shader_cache.h"
#include "app/system_line.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/pool_start.h"
#include "base/version.h"
#include "frame_processor/frame_processor.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"
#include "gui/services/background_threads.h"
#include "library/leftover_sweep.h"
#include "library/location.h"
#include "library/move_recovery.h"
#include "library/outside_leftovers.h"
#include "scanners/firmware_log.h"
#include "worker/lint_worker.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/core/version.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

namespace ostrel::app {
namespace {

void print_to(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int run_window_mode(const std::vector<std::string>& args) {
  auto outcome = gui::run_window(gui::main_window_description(), gui::make_main_window(start_window_program(args)));
  if (!outcome.ok()) {
    OSTREL_ERROR("ostrel", "ostrel could not start: {}", outcome.error());
    print_to(stderr, fmt::format("Error: {:#}\n", outcome.error()));
    return 1;
  }
  // A frame processor or a background thread that did not end in time may
  // still use the process's shared tables and pools: the static destructors
  // must not run under it.
  if (frame_processor::running_frame_processors() > 0 || gui::background_threads_running() > 0) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

gui::StartupInputs start_window_program(const std::vector<std::string>& args) {
  const auto started = std::chrono::system_clock::now();
  // First, while no other thread reads the environment: a full disk under
  // the driver's shader cache would kill the process, at the start or once
  // a scan fills it.
  const ShaderCacheStart shader_cache = switch_off_shader_cache();
  // A library move that a killed run left half done is settled before
  // anything looks for the library; what it did is logged once logging runs.
  const std::vector<library::LibraryNote> move_notes = library::settle_interrupted_move();
  init_logging(true);
  log_shader_cache_start(shader_cache);
  library::log_library_notes(move_notes);
  // Without a library the USB switch is skipped silently; the later users of
  // the library report it in their own ways.
  if (auto root = library::library_root(); root.ok()) {
    apply_no_raw_io_marker(root.value());
    library::log_leftover_sweep(library::remove_killed_run_leftovers(root.value(), started));
  }
  // And what they left outside it, where the program knows to look.
  if (auto user_dir = ostrel_user_dir(); user_dir.ok())
    library::log_leftover_sweep(library::remove_leftovers_outside_library(user_dir.value(), started));
  // The pool's workers are made now, from this thread, so that they run at
  // the program's priority rather than that of the first job that uses them.
  start_pool_workers(std::chrono::seconds(2));
  install_crash_report_hook();
  log::install_fatal_signal_log_lines();
  connect_scanner_logs_to_library();
  power_on_program_emulated_scanner();
  log_system_line();
  start_log_upload();

  gui::StartupInputs inputs{startup_roll_from(args), log_sharing_at_start()};
  inputs.shell = window_shell_hooks();
  inputs.start_notice = shader_cache.notice;
  return inputs;
}

gui::ShellHooks window_shell_hooks() {
  gui::ShellHooks hooks;
  hooks.fetch_manifest = [](const std::string& url) { return fetch_manifest_body(url); };
  hooks.log_sharing_available = [] { return log_upload_endpoint().has_value(); };
  hooks.store_log_sharing = [](bool on) { return store_log_sharing(on); };
  return hooks;
}

void connect_scanner_logs_to_library() {
  // The driver sits below the library: it is told where the library is, and
  // asks again at every opening, since the library may move meanwhile.
  scanners::set_library_folder_source([]() -> Result<std::filesystem::path> {
    auto root = library::library_root();
    if (!root.ok()) return fail(root.error().error);
    return std::move(root).value();
  });
}

bool apply_no_raw_io_marker(const std::filesystem::path& library_folder) {
  const std::filesystem::path marker = library_folder / "no-raw-io";
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec) || ec) return false;
  // Set before any other thread exists, so nothing reads the environment meanwhile.
  ::setenv("NUSB_NO_RAW_IO", "1", 1);
  OSTREL_INFO("ostrel::scanners::velket", "USB: WinUSB RAW_IO left off for this run ({} is present)",
              log::escape_outside_text(marker.string()));
  return true;
}

Mode mode_for(const std::vector<std::string>& args) {
  if (args.size() < 2) return Mode::window;
  const std::string& word = args[1];
  if (word == "__legacy") return Mode::legacy;
  if (word == "__autolevels") return Mode::autolevels;
  if (word == "__selfcheck") return Mode::selfcheck;
  if (word == "__lint-worker") return Mode::lint_worker;
  if (word == "__first-frame") return Mode::first_frame;
  return Mode::window;
}

std::optional<std::string> startup_roll_from(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  const std::string& arg = args[1];
  if (arg.rfind("__", 0) == 0) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(arg) / "image.tiff", ec) || ec) return std::nullopt;
  return arg;
}

std::string selfcheck_line() {
  std::string version;
  try {
    version = cv::getVersionString();
  } catch (const cv::Exception& e) {
    version = fmt::format("error: {} (code {})", e.msg, e.code);
  }
  return fmt::format("ostrel {} self-check ok (OpenCV {})\n", program_version, version);
}

int process_entry(const std::vector<std::string>& args) {
  switch (mode_for(args)) {
    case Mode::selfcheck: print_to(stdout, selfcheck_line()); return 0;
    case Mode::legacy:
      init_logging(false);
      return run_legacy_command(std::vector<std::string>(args.begin() + 2, args.end()));
    case Mode::autolevels:
      init_logging(false);
      return run_autolevels_command(std::vector<std::string>(args.begin() + 2, args.end()));
    case Mode::lint_worker:
      return worker::lint_worker_exit_status(
          worker::run_lint_worker(std::vector<std::string>(args.begin() + 2, args.end())));
    case Mode::first_frame: return run_first_frame_command(std::vector<std::string>(args.begin() + 2, args.end()));
    case Mode::window: return run_window_mode(args);
  }
  return 1;
}

}  // namespace ostrel::app
