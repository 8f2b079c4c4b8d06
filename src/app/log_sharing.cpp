/*
 * Without a usable address the answer is no and the file stays unread; otherwise it is read under
 * lock.
 */
#include "app/log_sharing.h"

#include "app/log_sharing_state.h"

namespace ostrel::app {

std::optional<bool> log_sharing_at_start() {
  if (!log_upload_endpoint()) return false;
  const auto path = log_upload_state_path();
  if (!path) return std::nullopt;
  const std::lock_guard lock(log_upload_state_lock());
  return read_log_upload_state(*path).send;
}

}  // namespace ostrel::app
