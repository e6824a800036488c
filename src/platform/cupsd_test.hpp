// For tests: a private CUPS scheduler, started as a child process with its
// own configuration folder, listening only on a Unix socket in that folder,
// with raw queues whose device appends each job to a file there (a small
// backend of the test's own: a raw queue with a file: device runs no
// program at all, so nothing would reach the file). CUPS_SERVER points
// this process's CUPS calls at it, so the machine's own scheduler (if there
// is one) is never asked anything.
#pragma once

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tempdir.hpp"

extern char** environ;

namespace tavro::platform::testing {

class PrivateCups {
 public:
  struct Queue {
    std::string name;
    bool paused = false;
  };

  explicit PrivateCups(const std::vector<Queue>& queues) {
    namespace fs = std::filesystem;
    for (const char* sub :
         {"spool", "tmp", "cache", "state", "log", "ssl", "out", "bin/backend", "bin/filter"})
      fs::create_directories(dir_.File(sub));
    // The scheduler's own helper programs, and the capture backend.
    for (const char* sub : {"daemon", "notifier"}) {
      std::error_code ec;
      fs::create_directory_symlink(std::string("/usr/lib/cups/") + sub, dir_.File(std::string("bin/") + sub),
                                   ec);
    }
    write("bin/backend/capture",
          "#!/bin/sh\n"
          "# job-id user title copies options [file]; no arguments: describe the device\n"
          "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" \"Test capture\"'; exit 0; }\n"
          "out=\"${DEVICE_URI#capture:}\"\n"
          "if [ -n \"$6\" ]; then cat \"$6\" >>\"$out\"; else cat >>\"$out\"; fi\n");
    fs::permissions(dir_.File("bin/backend/capture"), fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
    // The scheduler drops to the "lp" user for its helpers when started as
    // root; let it reach its folders and the job files.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir_.File("out"), fs::perms::all);
    write("cupsd.conf",
          "Listen " + Socket() +
              "\nLogLevel warn\nBrowsing No\nBrowseLocalProtocols none\nWebInterface No\n"
              "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
              "</Policy>\n");
    std::string files;
    files += "ServerRoot " + dir_.path() + "\n";
    files += "ServerBin " + dir_.File("bin") + "\n";
    files += "RequestRoot " + dir_.File("spool") + "\n";
    files += "TempDir " + dir_.File("tmp") + "\n";
    files += "CacheDir " + dir_.File("cache") + "\n";
    files += "StateDir " + dir_.File("state") + "\n";
    files += "ServerKeychain " + dir_.File("ssl") + "\n";
    files += "Printcap " + dir_.File("printcap") + "\n";
    files += "AccessLog " + dir_.File("log/access_log") + "\n";
    files += "ErrorLog " + dir_.File("log/error_log") + "\n";
    files += "PageLog " + dir_.File("log/page_log") + "\n";
    files += "CreateSelfSignedCerts no\n";
    write("cups-files.conf", files);
    std::string printers;
    for (const Queue& q : queues) {
      printers += "<Printer " + q.name + ">\nState " + (q.paused ? "Stopped" : "Idle") +
                  "\nAccepting Yes\nDeviceURI capture:" + Output(q.name) + "\n</Printer>\n";
    }
    write("printers.conf", printers);

    ::setenv("CUPS_SERVER", Socket().c_str(), 1);
    cupsSetServer(nullptr);  // the CUPS client reads the variable again
    const std::string bin = binary();
    if (bin.empty()) {
      ADD_FAILURE() << "cupsd is not installed (scripts/install-deps installs cups-daemon)";
      return;
    }
    const std::string conf = dir_.File("cupsd.conf"), cfiles = dir_.File("cups-files.conf");
    std::vector<char*> argv{const_cast<char*>(bin.c_str()),
                            const_cast<char*>("-f"),
                            const_cast<char*>("-c"),
                            const_cast<char*>(conf.c_str()),
                            const_cast<char*>("-s"),
                            const_cast<char*>(cfiles.c_str()),
                            nullptr};
    if (::posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << bin;
      pid_ = -1;
      return;
    }
    // Ready once the socket takes connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!listening()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "cupsd ended at start:\n" << Log();
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "cupsd did not start listening:\n" << Log();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PrivateCups() { Stop(); }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Ends the scheduler and waits for it; the socket is gone afterwards.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::filesystem::remove(Socket());
  }

  bool Running() const { return pid_ > 0; }
  std::string Socket() const { return dir_.File("cups.sock"); }
  std::string Output(const std::string& queue) const { return dir_.File("out/" + queue + ".prn"); }

  // The bytes the queue's device has received so far, once at least `want`
  // bytes are there (the scheduler writes the job after accepting it), or
  // what is there after a generous wait.
  std::string WaitOutput(const std::string& queue, std::size_t want) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string got;
    for (;;) {
      got = read(Output(queue));
      if (got.size() >= want || std::chrono::steady_clock::now() > deadline) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string Log() const { return read(dir_.File("log/error_log")); }

 private:
  static std::string binary() {
    for (const char* p : {"/usr/sbin/cupsd", "/usr/local/sbin/cupsd"})
      if (::access(p, X_OK) == 0) return p;
    return {};
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& name, const std::string& body) const {
    std::ofstream(dir_.File(name), std::ios::binary) << body;
  }
  bool listening() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = Socket();
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace tavro::platform::testing
