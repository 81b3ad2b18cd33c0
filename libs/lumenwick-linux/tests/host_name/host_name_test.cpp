#include "lumenwick/linux/host_name.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/linux/gio_opener.h"
#include "lumenwick/util/utf8.h"
#include "support/temp_dir.h"

namespace lumenwick::linux_impl {
namespace {

using namespace std::chrono_literals;

TEST(RunCommandTrimmed, OutputsAndFailures) {
  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"trimmed output", "printf", {"  Owl's Mac\\n"}, "Owl's Mac"},
      {"arguments are not split by a shell", "printf", {"%s|%s", "a b", "$HOME;x"}, "a b|$HOME;x"},
      {"white space only", "printf", {" \\n\\t"}, std::nullopt},
      {"non-zero exit", "sh", {"-c", "echo name; exit 3"}, std::nullopt},
      {"killed by a signal", "sh", {"-c", "echo name; kill -9 $$"}, std::nullopt},
      {"not UTF-8", "printf", {"Mac\\377"}, std::nullopt},
      {"standard error is discarded", "sh", {"-c", "echo out; echo err >&2"}, "out"},
      {"standard input is empty", "cat", {}, std::nullopt},
      {"missing program", "lumenwick-no-such-program", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_command_trimmed(c.program, c.args, 2s), c.expected) << c.name;
  }
}

TEST(RunCommandTrimmed, TimeOutKillsTheProgram) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_command_trimmed("sh", {"-c", "echo early; sleep 10"}, 200ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Output closed early, but the program goes on running.
  EXPECT_EQ(run_command_trimmed("sh", {"-c", "exec >&-; sleep 10"}, 200ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST(MachineInfo, PrettyHostname) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"ICON_NAME=computer\nPRETTY_HOSTNAME=\"Owl's Laptop\"\nCHASSIS=laptop\n", "Owl's Laptop"},
      {"PRETTY_HOSTNAME='Tab\\there'\n", "Tab\\there"},
      {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"# PRETTY_HOSTNAME=commented\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second", "second"},
      {"CHASSIS=desktop\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pretty_hostname_from_machine_info(c.text), c.expected) << c.text;
}

TEST(HostNameSource, SourcesInOrder) {
  testing::TempDir dir;
  const auto info = dir.file("machine-info");
  HostNameOptions options;
  options.machine_info = info;
  options.hostnamectl = "printf";
  options.hostnamectl_args = {"From hostnamectl\\n"};
  options.host_name = [] { return std::optional<std::string>("kernel-name"); };

  std::ofstream(info) << "PRETTY_HOSTNAME=\"" << std::string(90, 'x') << "\"\n";
  EXPECT_EQ(HostNameSource(options).device_name(), std::string(80, 'x'));

  std::ofstream(info) << "CHASSIS=laptop\n";
  EXPECT_EQ(HostNameSource(options).device_name(), "From hostnamectl");

  options.hostnamectl = "false";
  EXPECT_EQ(HostNameSource(options).device_name(), "kernel-name");

  options.host_name = [] { return std::optional<std::string>(); };
  EXPECT_EQ(HostNameSource(options).device_name(), "Unknown device");

  // The real sources always give a usable name.
  const std::string real = HostNameSource().device_name();
  EXPECT_FALSE(real.empty());
  EXPECT_TRUE(util::is_valid_utf8(real));
}

TEST(GioOpener, RefusesOtherSchemesBeforeAskingGio) {
  GioOpener opener;
  EXPECT_EQ(opener.open_url("file:///etc/passwd"),
            std::unexpected(std::string("refusing to open URL with scheme `file`")));
  EXPECT_EQ(opener.open_url("smb://share"),
            std::unexpected(std::string("refusing to open URL with scheme `smb`")));
}

// With a private, empty set of XDG directories no application takes any URL: the launch fails
// and the answer is GIO's own text (the path on which the opener holds a GError).
TEST(GioOpener, AnswersGiosTextWhenNoApplicationTakesTheUrl) {
  testing::TempDir none;
  for (const char* name :
       {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    ::setenv(name, none.path().c_str(), 1);
  }
  ::setenv("GIO_USE_VFS", "local", 1);
  GioOpener opener;
  for (const char* url : {"https://lumenwick.app/wall", "mailto:help@example.com"}) {
    auto r = opener.open_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_FALSE(r.error().empty()) << url;
    EXPECT_FALSE(r.error().starts_with("refusing")) << url << ": " << r.error();
  }
}

}  // namespace
}  // namespace lumenwick::linux_impl
