/*
 * Walks an error's causes from the outermost inward to join their messages or find a kind or a
 * full disk.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace ostrel {

std::string Error::chain() const {
  std::string out = message;
  for (const Error* c = cause.get(); c != nullptr; c = c->cause.get()) {
    out += ": ";
    out += c->message;
  }
  return out;
}

bool Error::has_kind(const ErrorKind& k) const {
  for (const Error* e = this; e != nullptr; e = e->cause.get()) {
    if (e->kind == &k) return true;
  }
  return false;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

// Searches the text because the number is stored nowhere else, so the wording in os_error_text
// must match: ENOSPC, 28 on Linux, is found as "(os error 28)".
bool is_out_of_space(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    for (const int err : {ENOSPC, EDQUOT, EFBIG}) {
      if (e->message.find(fmt::format("(os error {})", err)) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace ostrel
