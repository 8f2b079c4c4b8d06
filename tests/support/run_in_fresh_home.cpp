// ostrel_fresh_home <folder> <command> <arguments>...
// Runs a test that is not a test program (a script, a build step) as the test
// programs run each test: in a fresh home at <folder> (support/fresh_home.h),
// removed when the command succeeds, skips (77) or wrote nothing there, and
// kept otherwise. Exits as the command did; a command killed by a signal
// gives 128 + the signal, as a shell would.
#include "support/fresh_home.h"
#include "support/scoped_env.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace {

pid_t child = 0;

// A time limit's or an interrupt's signal reaches the test, not only us.
void pass_on(int signal) {
  if (child > 0) ::kill(child, signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ostrel_fresh_home <folder> <command> <arguments>...\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  ostrel::testing::ScopedEnv env;
  try {
    ostrel::testing::make_fresh_home(root);
    ostrel::testing::point_at_fresh_home(env, root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel_fresh_home: cannot make the fresh home: %s\n", e.what());
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = pass_on;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);

  child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "ostrel_fresh_home: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "ostrel_fresh_home: cannot run %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 0 || code == 77 || ostrel::testing::fresh_home_is_untouched(root)) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return code;
}
