/*
 * Tests the platform services, largely through functions that take a system's name and a fake
 * environment, so the rules for Windows, macOS and Linux can be checked wherever the tests run.
 * Tables of cases feed those functions. Other tests act on the real process: they start programs,
 * send signals to the test itself and change environment variables. The signal mask and the
 * variables are shared by the whole process, so a test that changes them puts them back before it
 * checks its results.
 */
#include "platform/platform.hpp"

#include <gmock/gmock.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "base/latch.hpp"
#include "base/tempdir.hpp"
#include "base/testenv.hpp"
#include "fsx/fsx.hpp"

namespace tavro::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The map is moved into the returned function, which therefore owns its variables and does not
// depend on the caller's map. A name that is not in the map reads as an empty string, just like a
// variable set to nothing.
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// Googletest builds a new fixture object for each test, so each one works in a directory of its
// own. The class has the same name as the helper it holds, hence the leading :: on the member's
// type.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  ::tavro::TempDir tmp_;
  fs::path dir_;
};

TEST(DataDir, PerSystem) {
  struct Case {
    std::string os;
    std::map<std::string, std::string> env;
    Result<std::string> config_dir;
    std::string want;  // empty: an error
  };
  // The Windows rows carry a config lookup that fails, so their success shows that the result does
  // not rest on it. A trailing separator must not be doubled: `/home/ama/.config/` gives
  // `/home/ama/.config/tavro`. The name freebsd stands for a system without a rule of its own and
  // gets the Linux one.
  const Case cases[] = {
      {"windows", {{"ProgramData", "D:\\Data"}}, Fail("unused"), "D:\\Data\\Tavro"},
      {"windows", {}, Fail("unused"), "C:\\ProgramData\\Tavro"},
      {"windows", {{"ProgramData", "C:\\ProgramData\\"}}, Fail("unused"), "C:\\ProgramData\\Tavro"},
      {"darwin",
       {},
       "/Users/ama/Library/Application Support",
       "/Users/ama/Library/Application Support/Tavro"},
      {"darwin", {}, Fail("$HOME is not defined"), ""},
      {"linux", {}, "/home/ama/.config", "/home/ama/.config/tavro"},
      {"freebsd", {}, "/home/ama/.config/", "/home/ama/.config/tavro"},
      {"linux", {}, Fail("neither $XDG_CONFIG_HOME nor $HOME are defined"), ""},
  };
  for (const Case& c : cases) {
    auto got = DataDirFor(c.os, FakeEnv(c.env), [&] { return c.config_dir; });
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.os;
      // The lookup's error has to come through word for word, with no prefix added on the way.
      EXPECT_EQ(got.error().Text(), c.config_dir.error().Text());
    } else {
      ASSERT_TRUE(got.has_value()) << c.os << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(DataDir, UserConfigDirPerSystem) {
  struct Case {
    std::string os;
    std::map<std::string, std::string> env;
    std::string want;  // empty: an error
  };
  // A relative XDG_CONFIG_HOME is passed over: `rel/xdg` with HOME set gives `/home/ama/.config`,
  // and `rel` without HOME is an error. On macOS the XDG variable has no effect, even when it
  // holds an absolute path.
  const Case cases[] = {
      {"linux", {{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/ama"}}, "/xdg"},
      {"linux", {{"XDG_CONFIG_HOME", "rel/xdg"}, {"HOME", "/home/ama"}}, "/home/ama/.config"},
      {"linux", {{"HOME", "/home/ama"}}, "/home/ama/.config"},
      {"linux", {{"XDG_CONFIG_HOME", "rel"}}, ""},
      {"linux", {}, ""},
      {"darwin",
       {{"HOME", "/Users/ama"}, {"XDG_CONFIG_HOME", "/xdg"}},
       "/Users/ama/Library/Application Support"},
      {"darwin", {}, ""},
  };
  for (const Case& c : cases) {
    auto got = UserConfigDir(c.os, FakeEnv(c.env));
    if (c.want.empty())
      EXPECT_FALSE(got.has_value()) << c.os;
    else
      EXPECT_EQ(got.value_or("<error>"), c.want) << c.os;
  }
}

#if defined(_WIN32)
TEST(DataDir, DefaultFollowsTheEnvironment) {
  const std::string old = Getenv("ProgramData");
  // The two escaped bytes are one non-ASCII letter in UTF-8, so this also checks that such text
  // survives being set in the environment and read back.
  SetEnv("ProgramData", "D:\\Shop \xC3\x9C");
  auto got = DefaultDataDir();
  UnsetEnv("ProgramData");
  auto unset = DefaultDataDir();
  if (!old.empty()) SetEnv("ProgramData", old);
  EXPECT_EQ(got.value_or("<error>"), "D:\\Shop \xC3\x9C\\Tavro");
  EXPECT_EQ(unset.value_or("<error>"), "C:\\ProgramData\\Tavro");
}
#else
TEST(DataDir, DefaultFollowsTheEnvironment) {
  const std::string old = Getenv("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", "/somewhere/cfg", 1);
  auto got = DefaultDataDir();
  // Getenv's empty result is taken as unset, so the variable is removed here and not left behind
  // as an empty one.
  if (old.empty())
    ::unsetenv("XDG_CONFIG_HOME");
  else
    ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
  EXPECT_EQ(got.value_or("<error>"), "/somewhere/cfg/tavro");
}
#endif

TEST(Opener, ChoosesTheBrowserPerSystem) {
  const std::string url = "http://127.0.0.1:47815/";
  const std::string edge86 = "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string edge = "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string chrome = "C:\\PF\\Google\\Chrome\\Application\\chrome.exe";
  struct Case {
    std::string os;
    std::map<std::string, std::string> env;
    std::vector<std::string> installed;
    Command want;
    // The paths asked about, in order. Comparing them shows that the search stops at the first
    // program found and asks about nothing it does not need.
    std::vector<std::string> probed;
  };
  const std::map<std::string, std::string> both = {{"ProgramFiles(x86)", "C:\\PF86"},
                                                   {"ProgramFiles", "C:\\PF"}};
  // On Windows the order is Edge under the x86 folder, Edge under ProgramFiles, then Chrome. A
  // folder whose variable is unset drops out: with ProgramFiles alone two paths are probed, with
  // neither none are, and rundll32 opens the address. Linux goes straight to xdg-open, even with
  // Chrome listed as installed.
  const Case cases[] = {
      {"windows", both, {edge86, chrome}, {edge86, {"--app=" + url}}, {edge86}},
      {"windows", both, {}, {"rundll32", {"url.dll,FileProtocolHandler", url}}, {edge86, edge, chrome}},
      {"windows", {{"ProgramFiles", "C:\\PF"}}, {chrome}, {chrome, {"--app=" + url}}, {edge, chrome}},
      {"windows", {}, {}, {"rundll32", {"url.dll,FileProtocolHandler", url}}, {}},
      {"darwin",
       {},
       {"/Applications/Google Chrome.app", "/Applications/Microsoft Edge.app"},
       {"open", {"-na", "Google Chrome", "--args", "--app=" + url}},
       {"/Applications/Google Chrome.app"}},
      {"darwin",
       {},
       {"/Applications/Microsoft Edge.app"},
       {"open", {"-na", "Microsoft Edge", "--args", "--app=" + url}},
       {"/Applications/Google Chrome.app", "/Applications/Microsoft Edge.app"}},
      {"darwin",
       {},
       {},
       {"open", {url}},
       {"/Applications/Google Chrome.app", "/Applications/Microsoft Edge.app"}},
      {"linux", both, {"/usr/bin/google-chrome"}, {"xdg-open", {url}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> probed;
    const auto exists = [&](const std::string& p) {
      // Recorded before the answer is known, so misses are in the list as well as the hit that
      // ends the search.
      probed.push_back(p);
      return std::find(c.installed.begin(), c.installed.end(), p) != c.installed.end();
    };
    EXPECT_EQ(OpenAppCmd(c.os, url, exists, FakeEnv(c.env)), c.want) << c.os;
    EXPECT_EQ(probed, c.probed) << c.os;
  }
  EXPECT_EQ(OpenFolderCmd("windows", "C:\\Tavro\\logs"),
            (Command{"rundll32", {"url.dll,FileProtocolHandler", "C:\\Tavro\\logs"}}));
  EXPECT_EQ(OpenFolderCmd("darwin", "/x/logs"), (Command{"open", {"/x/logs"}}));
  // The path stays one single argument, with its space, semicolon and tilde. Joined into a shell
  // line, the part after the semicolon would run as a command of its own.
  EXPECT_EQ(OpenFolderCmd("linux", "/x/my logs; rm -rf ~"), (Command{"xdg-open", {"/x/my logs; rm -rf ~"}}));
}

#if defined(_WIN32)
TEST(StartDetached, ProgramThatCannotStartFails) {
  auto missing = StartDetached({"tavro-no-such-program", {"x"}});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), HasSubstr("start tavro-no-such-program: "));
  EXPECT_THAT(missing.error().Text(), HasSubstr("not found"));
}
#else
using StartDetachedTest = TempDir;

// Splits each line at its first colon and drops the blanks before the value, so `PPid:`, a tab and
// `1` become the pair PPid and 1. Lines without a colon are skipped. A file that does not exist
// yet gives an empty map, which lets the caller simply ask again.
std::map<std::string, std::string> ReadStatus(const fs::path& p) {
  std::map<std::string, std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // When the value is all blanks the search gives npos, and erasing that many characters leaves
    // it empty.
    value.erase(0, value.find_first_not_of(" \t"));
    out[line.substr(0, colon)] = value;
  }
  return out;
}

// The program runs on its own: its own session, and none of the signal
// blocking or ignoring of the process that started it.
TEST_F(StartDetachedTest, ProgramRunsInItsOwnSessionWithDefaultSignals) {
  // Ignored and blocked signals are both kept across exec, so a started program would inherit them
  // unless StartDetached resets them. The test sets up one of each kind and looks for them in the
  // program's status.
  IgnoreSigpipe();
  sigset_t term, old;
  ::sigemptyset(&term);
  ::sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old);
  const fs::path out = dir_ / "status";
  // `self` is resolved by the process that opens the path, here cp, so the copy describes the
  // started program and not this test.
  auto r = StartDetached({"cp", {"/proc/self/status", out.string()}});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().Text();

  std::map<std::string, std::string> st;
  // The bound only keeps a hang from holding the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Nothing here waits for cp to exit, so the test reads the file again every 10 ms until the
  // session field shows up.
  while (st.count("NSsid") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    st = ReadStatus(out);
  }
  ASSERT_TRUE(st.count("NSsid")) << "program did not run";
  // A different session means that the program does not share this process's terminal session, and
  // a different parent means that it is not a direct child for this process to reap.
  EXPECT_NE(st["NSsid"], std::to_string(::getsid(0)));
  EXPECT_NE(st["PPid"], std::to_string(::getpid()));
  // Signals 1 to 31; the C library keeps the real-time signals it reserves
  // (32 and 33) as they were, whatever a program asks.
  const auto classic = [](const std::string& hex) { return std::stoull(hex, nullptr, 16) & 0x7fffffffULL; };
  // The masks are hexadecimal with signal n at bit n - 1: a SIGTERM (15) still blocked would show
  // as 4000, and a SIGPIPE (13) still ignored as 1000.
  EXPECT_EQ(classic(st["SigBlk"]), 0u) << st["SigBlk"];
  EXPECT_EQ(classic(st["SigIgn"]), 0u) << st["SigIgn"];
}

TEST_F(StartDetachedTest, ProgramThatCannotStartFails) {
  auto missing = StartDetached({"tavro-no-such-program", {"x"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(), HasSubstr("start tavro-no-such-program: "));

  const fs::path not_exec = dir_ / "script";
  // The unnamed stream closes at the end of this statement, so the script is complete before the
  // start. It is created without execute permission, so the path exists but cannot be run.
  std::ofstream(not_exec) << "#!/bin/sh\n";
  auto denied = StartDetached({not_exec.string(), {}});
  ASSERT_FALSE(denied.has_value());  // exec itself fails: reported, not swallowed
  EXPECT_THAT(denied.error().Text(), HasSubstr("start " + not_exec.string() + ": "));
}

#endif

// The whole text is compared, tabs and line ends included. The path holds `&`, `<` and `>`, which
// would break the XML if they were written as they are.
TEST(Autostart, PlistBytes) {
  EXPECT_EQ(AutostartPlist("/Applications/Tom & Ama <Shop>.app"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>com.tavro.launcher</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/usr/bin/open</string>\n"
            "\t\t<string>-a</string>\n"
            "\t\t<string>/Applications/Tom &amp; Ama &lt;Shop&gt;.app</string>\n"
            "\t\t<string>--args</string>\n"
            "\t\t<string>--background</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
  // The control character \x01 is not allowed in XML 1.0 and \xFF is not valid UTF-8. Each becomes
  // one U+FFFD, the three bytes EF BF BD, so the output stays well formed.
  EXPECT_EQ(XMLEscape("a\"b'c\x01\xFF"), "a&#34;b&#39;c\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Autostart, AppBundle) {
  // A bundle is known by its layout, a named `.app` folder with the program under Contents/MacOS.
  // The refused rows each break one part of that: no name before `.app`, no suffix, Resources in
  // place of MacOS, or no bundle folders at all.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/Applications/Tavro.app/Contents/MacOS/tavro", "/Applications/Tavro.app"},
      {"/Users/a/My Apps/Tavro.app/Contents/MacOS/tavro", "/Users/a/My Apps/Tavro.app"},
      {"/Applications/.app/Contents/MacOS/tavro", std::nullopt},
      {"/Applications/Tavro/Contents/MacOS/tavro", std::nullopt},
      {"/Applications/Tavro.app/Contents/Resources/tavro", std::nullopt},
      {"/usr/local/bin/tavro", std::nullopt},
      {"tavro", std::nullopt},
  };
  for (const auto& [exe, want] : cases) EXPECT_EQ(AppBundle(exe), want) << exe;
}

#if !defined(_WIN32)  // file modes and inode numbers
using EnsureAutostartTest = TempDir;

TEST_F(EnsureAutostartTest, WritesOnlyOnMacOSAndOnlyWhenChanged) {
  // HOME points into the temporary directory, so the real LaunchAgents folder of whoever runs the
  // test is not touched.
  const auto env = FakeEnv({{"HOME", dir_.string()}});
  const fs::path plist = dir_ / "Library" / "LaunchAgents" / "com.tavro.launcher.plist";
  const std::string exe = "/Applications/Tavro.app/Contents/MacOS/tavro";

  for (const char* os : {"linux", "windows"}) {
    ASSERT_TRUE(EnsureAutostartFor(os, exe, env).has_value());
    EXPECT_FALSE(fs::exists(dir_ / "Library")) << os;
  }
  // Outside a bundle there is no app for `open -a` to start, so macOS gets no file either, and the
  // call still succeeds.
  ASSERT_TRUE(EnsureAutostartFor("darwin", "/usr/local/bin/tavro", env).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "Library"));

  ASSERT_TRUE(EnsureAutostartFor("darwin", exe, env).has_value());
  EXPECT_EQ(fsx::ReadFile(plist.string()).value(), AutostartPlist("/Applications/Tavro.app"));
  struct stat st {};
  ASSERT_EQ(::stat(plist.c_str(), &st), 0);
  // The mask 0777 drops the file-type bits that st_mode also holds and leaves the permissions
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The contents would be the same after a needless rewrite, so they cannot show one. A new file
  // put in the old one's place has another inode number, and that can.
  const ino_t first = st.st_ino;

  ASSERT_TRUE(EnsureAutostartFor("darwin", exe, env).has_value());
  ASSERT_EQ(::stat(plist.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, first) << "unchanged file was rewritten";

  // A moved app changes the path inside the plist, so this time the file has to be replaced, or
  // login would start the old location.
  ASSERT_TRUE(EnsureAutostartFor("darwin", "/Apps/New.app/Contents/MacOS/tavro", env).has_value());
  EXPECT_EQ(fsx::ReadFile(plist.string()).value(), AutostartPlist("/Apps/New.app"));

  auto no_home = EnsureAutostartFor("darwin", exe, FakeEnv({}));
  ASSERT_FALSE(no_home.has_value());
  EXPECT_EQ(no_home.error().Text(), "$HOME is not defined");
}

#endif

// The server gives memory back from its quiet timer while a handler
// thread may do so after a large answer: many threads at once, all released
// together, each allocating between its calls.
TEST(Memory, FreeMemoryIsGivenBackFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  // Without the latch the first threads could be done before the last ones exist, and the calls
  // would hardly overlap.
  Latch go(kThreads);
  std::vector<std::thread> threads;
  std::atomic<std::size_t> kept{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      go.ArriveAndWait();
      ReleaseFreeMemory();
      for (int k = 0; k < 200; ++k) {
        // Each block is 64 << 10 = 65536 bytes. Reading its last byte back checks that the memory
        // in use keeps its contents while other threads release theirs.
        std::vector<char> block(std::size_t{64} << 10, 'x');
        kept += static_cast<std::size_t>(block.back() == 'x');
        ReleaseFreeMemory();
      }
    });
  for (auto& t : threads) t.join();
  // 8 threads with 200 rounds each make 1600 intact blocks.
  EXPECT_EQ(kept.load(), std::size_t{kThreads} * 200);
}

TEST(Executable, IsThisTestProgram) {
  auto exe = Executable();
  ASSERT_TRUE(exe.has_value()) << exe.error().Text();
  // stem() drops the extension, so the same check holds for `platform_test` and
  // `platform_test.exe`.
  EXPECT_EQ(fs::path(*exe).stem(), "platform_test");
  EXPECT_TRUE(fs::path(*exe).is_absolute());
}

#if defined(_WIN32)
TEST(SignalWatch, EndsQuietlyWithoutAConsoleEvent) {
  bool called = false;
  std::stop_token token;
  {
    SignalWatch watch([&](int) { called = true; });
    // The token is kept past the end of the watch, so the checks below also show that ending a
    // watch does not itself request a stop.
    token = watch.Token();
  }
  EXPECT_FALSE(called);
  EXPECT_FALSE(token.stop_requested());
}
#else
// Waits until no signal in `sigs` is pending for this thread or the
// process; false if one still is after a bound only a hung watch reaches.
bool WaitNotPending(std::initializer_list<int> sigs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    sigset_t pending;
    ::sigpending(&pending);
    bool any = false;
    // A blocked signal stays pending until something accepts it, so an empty set means that the
    // signals sent earlier have been taken.
    for (int s : sigs) any = any || ::sigismember(&pending, s);
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(SignalWatch, FirstSignalStopsOnceLaterOnesAreSwallowed) {
  // Atomic, so that the callback may run on another thread while this one reads the values.
  std::atomic<int> calls = 0, last = 0;
  {
    SignalWatch watch([&](int sig) {
      ++calls;
      last = sig;
    });
    EXPECT_FALSE(watch.Token().stop_requested());
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!watch.Token().stop_requested() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.Token().stop_requested());
    // Sent only after the stop is seen, so SIGTERM is surely the first of the two. If the watch
    // did not hold SIGINT, its default action would end the test program here.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    // Waited for while the watch still lives. Otherwise the count below could be read before the
    // second signal was handled, and would prove nothing.
    EXPECT_TRUE(WaitNotPending({SIGINT, SIGTERM})) << "the watch never took the second signal";
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(last.load(), SIGTERM);
}

TEST(SignalWatch, EndsQuietlyWithoutASignal) {
  bool called = false;
  std::stop_token token;
  {
    SignalWatch watch([&](int) { called = true; });
    token = watch.Token();
  }
  EXPECT_FALSE(called);
  EXPECT_FALSE(token.stop_requested());
  // The mask is back as it was: SIGTERM is not blocked on this thread.
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  // The call above passes no new set, so it only reads the current mask and the check changes
  // nothing.
  EXPECT_FALSE(::sigismember(&now, SIGTERM));
}

#endif

}  // namespace
}  // namespace tavro::platform
