/*
 * These tests drive FlagSet through whole argument lists and compare the stored values, the error
 * text, the usage text and the leftover arguments. ParseServe builds a fresh set for each list, so
 * no case sees the flags of another. The launcher cases build their sets inline, because they also
 * need a yes-or-no flag and Rest.
 */
#include "flags/flags.hpp"

#include <gtest/gtest.h>

namespace tavro::flags {
namespace {

struct Parsed {
  std::string data_dir;
  std::int64_t port = 0;
  bool port_set = false;
  std::string error;
};

// The flags point into p, so Parse fills the result directly; a failed parse shows up as a
// non-empty error.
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
  // "--port=0" leaves port at its default, so only port_set tells it from an absent flag.
  // "--data-dir=" has a value, though an empty one, and so needs no further argument.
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

TEST(Flags, Errors) {
  // A lone "--port" fails because index 0 is also the last, leaving nothing to take as its value.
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
  // Stops here if Parse succeeds, since usage is filled only on failure.
  ASSERT_FALSE(fs.Parse({"-x"}, &usage));
  EXPECT_EQ(usage,
            "flag provided but not defined: -x\nUsage of quit:\n  -data-dir string\n    \tdata folder "
            "(default: OS-specific)\n");
}

// The launcher's flags: a yes-or-no flag stands alone or takes "=value",
// and what follows the flags is left for the caller to refuse.
TEST(Flags, YesOrNoFlagsAndTheRest) {
  struct Case {
    std::vector<std::string> args;
    bool background;
    std::vector<std::string> rest;
    std::string error;
  };
  // In the "maybe" case the conversion fails before anything is stored, so background stays false,
  // and the rest stays empty because Parse clears it at the start.
  const Case cases[] = {
      {{"--background"}, true, {}, ""},
      {{"-background=false"}, false, {}, ""},
      {{"--background=TRUE", "--data-dir", "/x"}, true, {}, ""},
      {{"--background", "true"}, true, {"true"}, ""},  // a value only after "="
      {{"--data-dir=/x", "extra", "--background"}, false, {"extra", "--background"}, ""},
      {{"--", "--background"}, false, {"--background"}, ""},
      {{"--background=maybe"}, false, {}, "invalid boolean value \"maybe\" for -background: parse error"},
  };
  for (const Case& c : cases) {
    FlagSet fs("tavro");
    std::string dir;
    bool background = false;
    fs.String("data-dir", &dir, "data folder (default: OS-specific)");
    fs.Bool("background", &background, "start without opening the app window");
    std::string usage;
    auto r = fs.Parse(c.args, &usage);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error);
    EXPECT_EQ(background, c.background);
    EXPECT_EQ(fs.Rest(), c.rest);
  }
  // Usage needs no Parse first, and a yes-or-no flag is listed without a type word after its name.
  FlagSet fs("tavro");
  bool b = false;
  fs.Bool("background", &b, "start without opening the app window");
  EXPECT_EQ(fs.Usage(), "Usage of tavro:\n  -background\n    \tstart without opening the app window\n");
}

}  // namespace
}  // namespace tavro::flags
