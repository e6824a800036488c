/*
 * Runs a program as a child process and collects its output through two pipes, each drained by its
 * own thread into a string. Both threads share one mutex and one condition variable, on which the
 * output waits sleep, while Wait polls for the exit itself. Wait joins the threads before it
 * returns an exit code, so output read after that is complete. Once the exit is recorded the
 * process id is no longer waited on, and the destructor kills and reaps a child that still runs.
 */
#include "process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

extern char** environ;

namespace tavro::testing {

std::string TavroBin() {
  const char* bin = std::getenv("TAVRO_BIN");
  if (!bin || !*bin) throw std::runtime_error("TAVRO_BIN is not set");
  return bin;
}

Process::Process(const Program& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of every program started later; a stray copy of a write end
  // would stop the reader from seeing end of file. The dup2 copies on 1 and 2 don't carry the
  // flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_s{program.path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into argv_s, which must not change before execve. The same holds for envp
  // and env_s.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  const auto name = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Names are compared up to the "=", so an entry "A=2" in env drops an inherited "A=1".
    if (std::ranges::none_of(env, [&](const std::string& x) { return name(x) == name(entry); }))
      env_s.push_back(entry);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Argument and environment lists are built before the fork, so the child, which may come from a
  // threaded parent, allocates nothing.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child leaves by _exit if execve fails, without running the parent's exit handlers; code
  // 127 is the shell's for a command not found.
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed its write ends by now; otherwise read would never return 0 and the
  // threads would not end.
  out_thread_ = std::thread([this, fd = out[0]] { Reader(fd, &out_); });
  err_thread_ = std::thread([this, fd = err[0]] { Reader(fd, &err_); });
}

void Process::Reader(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    // Locked only for the append, so a blocked read never holds up a waiting test.
    std::lock_guard lock(mu_);
    into->append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

Process::~Process() {
  // A zero limit still asks waitpid once, so a child that has already ended is reaped and not
  // signalled.
  if (!Wait(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

bool Process::WaitOutput(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos; });
}

bool Process::WaitStderr(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return err_.find(text) != std::string::npos; });
}

std::optional<Ready> Process::WaitReady(std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string prefix = "TAVRO_READY ";
  std::unique_lock lock(mu_);
  for (;;) {
    // Every wake scans from the start, so lines printed before the call count too; n = 1 finds the
    // second ready line.
    std::size_t seen = 0, pos = 0;
    while ((pos = out_.find(prefix, pos)) != std::string::npos) {
      const std::size_t eol = out_.find('\n', pos);
      // Only part of the line has arrived; parsing waits for its newline.
      if (eol == std::string::npos) break;
      if (seen++ == n) {
        auto j = nlohmann::json::parse(out_.substr(pos + prefix.size(), eol - pos - prefix.size()));
        return Ready{j.at("port").get<int>(), j.at("boot").get<std::string>()};
      }
      pos = eol;
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  if (exited_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (out_thread_.joinable()) out_thread_.join();
      if (err_thread_.joinable()) err_thread_.join();
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::Signal(int sig) { ::kill(pid_, sig); }

std::string Process::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::Stderr() {
  std::lock_guard lock(mu_);
  return err_;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it took. Returns 0 on
// failure.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

Outcome RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Process p(args, env);
  Outcome o;
  // -1 means the program outlasted the wait; the destructor then kills it.
  o.code = p.Wait().value_or(-1);
  o.out = p.Stdout();
  o.err = p.Stderr();
  return o;
}

}  // namespace tavro::testing
