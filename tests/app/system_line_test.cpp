/*
 * Checks the text that describes the computer: os_pretty_name_from() takes the system's name out
 * of os-release text, and system_description() joins it with the kernel, the threads and the
 * memory. Both tests are tables of inputs and exact results, so no case depends on the machine
 * running them.
 */
#include "app/system_line.h"

#include <gtest/gtest.h>

namespace ostrel::app {
namespace {

TEST(SystemLine, PrettyNameFromOsRelease) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The first match wins, a carriage return is dropped, and repeated double quotes go from both
  // ends while single ones stay. An empty value gives an empty string, but a missing or indented
  // key gives nothing.
  const std::vector<Case> cases = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=\"Fedora Linux 40\"\r\nPRETTY_NAME=\"second\"\r\n", "Fedora Linux 40"},
      {"PRETTY_NAME='Quoted Once'", "'Quoted Once'"},
      {"PRETTY_NAME=\"\"\"Many\"\"", "Many"},
      {"PRETTY_NAME=", ""},
      {" PRETTY_NAME=\"indented\"\nNAME=x", std::nullopt},
      {"NAME=x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_pretty_name_from(c.text), c.want) << c.text;
}

TEST(SystemLine, JoinsTheKnownParts) {
  const HostMemory memory{uint64_t{16642998272}, 1, {}};  // 15.5 GiB
  struct Case {
    std::optional<std::string> pretty;
    std::optional<unsigned> threads;
    std::optional<HostMemory> memory;
    std::string want;
  };
  // An unknown part is left out together with its comma. 1 << 29 bytes are half a GiB, shown as
  // 0.5.
  const std::vector<Case> cases = {
      {"Debian GNU/Linux 12 (bookworm)", 8u, memory,
       "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-21-amd64 x86_64, 8 threads, 15.5 GiB memory"},
      {std::nullopt, std::nullopt, std::nullopt, "Linux 6.1.0-21-amd64 x86_64"},
      {"", 1u, std::nullopt, ", Linux 6.1.0-21-amd64 x86_64, 1 threads"},
      {std::nullopt, std::nullopt, HostMemory{uint64_t{1} << 29, 0, {}}, "Linux 6.1.0-21-amd64 x86_64, 0.5 GiB memory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_description(c.pretty, "Linux 6.1.0-21-amd64 x86_64", c.threads, c.memory), c.want);
  }
}

}  // namespace
}  // namespace ostrel::app
