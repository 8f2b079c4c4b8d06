/*
 * Runs the release check on a background thread and brings its answer to the frame loop over a
 * channel. The first call of poll_update_check starts the thread; later calls look into the
 * channel without waiting. The thread works on its own copies of the transport, the version and
 * the repaint handle, so ReleaseCheckState is touched by the polling side alone and needs no lock.
 */
#include "gui/update/update_check.h"

#include "base/environment.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/text.h"
#include "base/thread.h"
#include "gui/services/background_threads.h"
#include "gui/services/maker_pages.h"

#include <memory>
#include <variant>

namespace ostrel::gui {

std::vector<std::string> update_manifest_urls() {
  if (std::optional<std::string> set = env_var("OSTREL_UPDATE_URL"); set && is_valid_utf8(*set)) return {*set};
  return {builtin_manifest_urls.begin(), builtin_manifest_urls.end()};
}

void update_check_thread(chan::Sender<UpdateCheckResult> tx, RepaintHandle repaint, ManifestFetch fetch,
                         Version current) {
  Result<std::optional<UpdateInfo>> found = fetch_update_info(update_manifest_urls(), current, fetch);
  // Stays empty when the fetch fails, so the polling side sees a failure and "nothing newer"
  // alike.
  UpdateCheckResult result;
  if (found.ok()) {
    result = std::move(*found);
  } else {
    OSTREL_INFO("ostrel", "[update] check skipped: {:#}", found.error());
  }
  (void)tx.send(std::move(result));  // a window that is gone drops it
  // Comes after the send, so the frame it causes finds the result waiting.
  repaint();
}

void poll_update_check(ReleaseCheckState& check, const ShellHooks& shell, const RepaintHandle& repaint) {
  if (!check.started) {
    // Set before the early returns: an unreadable version or an absent transport ends the check
    // for good instead of trying again in every frame.
    check.started = true;
    const std::optional<Version> current = parse_version(program_version);
    if (!current || !shell.fetch_manifest) return;
    auto [tx, rx] = chan::unbounded<UpdateCheckResult>();
    check.results = std::move(rx);
    // Counted with the window's other background threads; the sender is
    // shared because the counted body is copyable.
    auto sender = std::make_shared<decltype(tx)>(std::move(tx));
    auto thread = spawn_background(ThreadSpec{"update-check"},
                                   [sender, repaint, fetch = shell.fetch_manifest, current = *current] {
                                     update_check_thread(std::move(*sender), repaint, fetch, current);
                                   });
    if (!thread.ok()) OSTREL_WARN("ostrel", "[update] check skipped: {}", thread.error().message);
    return;
  }
  if (!check.results.valid()) return;
  auto got = check.results.try_recv();
  auto* result = std::get_if<UpdateCheckResult>(&got);
  if (result == nullptr) return;
  // One result is all there is; giving up the receiver makes later frames stop at the valid()
  // test.
  check.results = {};
  if (!*result) return;
  OSTREL_INFO("ostrel", "[update] {} is available (this build is {})", (*result)->latest, (*result)->current);
  check.newer_release = std::move(*result);
  check.notice_open = true;
}

}  // namespace ostrel::gui
