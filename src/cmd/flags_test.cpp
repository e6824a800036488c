/*
 * Checks how FlagSet reads arguments, which error texts it returns and how it prints its usage.
 * ParseServe declares two flags like those of the serve command and gathers the outcome in a
 * Parsed, which the table tests compare field by field.
 */
#include "cmd/flags.hpp"

#include <gtest/gtest.h>

namespace tavro::cmd {
namespace {

struct Parsed {
  std::string data_dir;
  std::int64_t port = 0;
  bool port_set = false;
  std::string error;
};

// A failed parse leaves its text in error; an empty error means success.
Parsed ParseServe(std::vector<std::string> args) {
  Parsed p;
  FlagSet fs("serve");
  fs.String("data-dir", &p.data_dir, "data folder (default: OS-specific)");
  fs.Int("port", &p.port, "use exactly this port");
  std::string usage;
  if (auto r = fs.Parse(args, &usage); !r) p.error = r.error().Text();
  p.port_set = fs.Set("port");
  return p;
}

TEST(Flags, Forms) {
  struct Case {
    std::vector<std::string> args;
    std::string data_dir;
    std::int64_t port;
    bool port_set;
  };
  // "--port=0" and no port at all both leave 0 in the target, and only port_set tells them apart.
  // "--data-dir=" gives an empty value and is no missing argument. After "stray" or "--" nothing
  // more is read, so the later flags keep their defaults.
  const Case cases[] = {
      {{}, "", 0, false},
      {{"--data-dir", "/x"}, "/x", 0, false},
      {{"-data-dir=/x", "--port=0"}, "/x", 0, true},
      {{"--port", "47900", "-data-dir", "/y"}, "/y", 47900, true},
      {{"--port=5", "stray", "--data-dir", "/z"}, "", 5, true},  // stops at the first non-flag
      {{"--", "--port", "1"}, "", 0, false},
      {{"--data-dir="}, "", 0, false},
  };
  for (const Case& c : cases) {
    Parsed p = ParseServe(c.args);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.data_dir, c.data_dir);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.port_set, c.port_set);
  }
}

// The messages name the flag with one dash, however many were typed.
TEST(Flags, Errors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"-h"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(ParseServe(args).error, want);
}

TEST(Flags, UsageListsEveryFlag) {
  FlagSet fs("quit");
  std::string dir;
  fs.String("data-dir", &dir, "data folder (default: OS-specific)");
  std::string usage;
  // The usage text receives the error line first, then the flag list.
  ASSERT_FALSE(fs.Parse({"-x"}, &usage));
  EXPECT_EQ(usage,
            "flag provided but not defined: -x\nUsage of quit:\n  -data-dir string\n    \tdata folder "
            "(default: OS-specific)\n");
}

}  // namespace
}  // namespace tavro::cmd
