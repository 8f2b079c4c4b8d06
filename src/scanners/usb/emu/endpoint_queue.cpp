/*
 * Keeps the host's transfers in submission order and hands them back in that order, however each
 * one ended: filled, refused, cancelled or disconnected. Completing a transfer only marks its
 * entry done; it stays queued until next_completion takes it from the front. Log text gathers in
 * text_ and is paired with waiting transfers both when text arrives and when a transfer is
 * submitted, so either may come first.
 */
#include "scanners/usb/emu/endpoint_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel::usb::emu {
namespace {
constexpr size_t max_text_bytes = size_t{1} << 20;
}  // namespace

EndpointQueue::Entry* EndpointQueue::first_waiting() {
  for (Entry& e : entries_) {
    if (!e.done) return &e;
  }
  return nullptr;
}

void EndpointQueue::submit(TransferBuffer buffer) {
  {
    std::lock_guard lock(mutex_);
    Entry e{std::move(buffer)};
    // A refused transfer is still queued, already done, so the host learns of it in its turn. A
    // closed queue uses up none of the refusals.
    if (closed_) {
      e.done = true;
      e.error = detail::refused_submission(ENODEV);
    } else if (refuse_ > 0) {
      --refuse_;
      e.done = true;
      e.error = detail::refused_submission(ENOMEM);
    }
    entries_.push_back(std::move(e));
    pump_text();
  }
  changed_.notify_all();
}

size_t EndpointQueue::queued() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool EndpointQueue::holds_completions() {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.done; });
}

std::optional<Completion> EndpointQueue::next_completion(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  longest_wait_ = std::max(longest_wait_, timeout);
  // Returns at once when nothing is queued; the wait below reads front(), which needs an entry.
  if (entries_.empty()) return std::nullopt;
  if (!changed_.wait_for(lock, timeout, [&] { return entries_.front().done; })) return std::nullopt;
  Entry e = std::move(entries_.front());
  entries_.pop_front();
  return Completion{std::move(e.buffer), e.length, e.error};
}

std::chrono::nanoseconds EndpointQueue::longest_wait() {
  std::lock_guard lock(mutex_);
  return longest_wait_;
}

void EndpointQueue::cancel_all() {
  {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
      // Transfers already done keep their data and result for the host to collect.
      if (e.done) continue;
      e.done = true;
      e.error = TransferError{TransferErrorKind::cancelled, ECANCELED};
    }
  }
  changed_.notify_all();
}

void EndpointQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (Entry& e : entries_) {
      if (e.done) continue;
      e.done = true;
      e.error = TransferError{TransferErrorKind::disconnected, ENODEV};
    }
  }
  changed_.notify_all();
}

void EndpointQueue::refuse_submissions(uint32_t n) {
  std::lock_guard lock(mutex_);
  refuse_ = n;
}

void EndpointQueue::push_text(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    text_.append(bytes);
    // Nobody may be reading the log: keep only its newest megabyte.
    if (text_.size() > max_text_bytes) text_.erase(0, text_.size() - max_text_bytes);
    pump_text();
  }
  changed_.notify_all();
}

void EndpointQueue::pump_text() {
  while (!text_.empty()) {
    Entry* e = first_waiting();
    if (e == nullptr || closed_) return;
    auto out = e->buffer.bytes();
    const size_t line_end = text_.find('\n');
    const size_t line = line_end == std::string::npos ? text_.size() : line_end + 1;
    // A line longer than the buffer is split: 1500 bytes into 1024-byte transfers go as 1024, then
    // 476. Text with no newline yet is sent as it stands.
    const size_t n = std::min(line, out.size());
    std::memcpy(out.data(), text_.data(), n);
    text_.erase(0, n);
    e->length = n;
    e->done = true;
  }
}

}  // namespace ostrel::usb::emu
