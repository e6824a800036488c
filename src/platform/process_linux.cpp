#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/env.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace tavro::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path, searched in $PATH before forking: after a fork only
// async-signal-safe calls are allowed, and the search is not one.
Result<std::string> Resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = Getenv("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    if (const std::string candidate = dir + "/" + program; IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Fail(program + ": executable file not found in $PATH");
}

void WriteErrno(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

// Starts `cmd` in a session of its own (no controlling terminal), with the
// null device for its standard streams and default signal handling, and
// `envp` for its environment. `orphan`: forked twice so that init adopts
// and reaps it, and 0 is given back; otherwise it stays our child, whose id
// is given back. A failed exec is the failure.
Result<pid_t> SpawnDetached(const Command& cmd, char* const* envp, bool orphan) {
  const auto fail = [&](const std::string& text) { return Fail("start " + cmd.program + ": " + text); };
  auto resolved = Resolve(cmd.program);
  if (!resolved) return fail(resolved.error().Text());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(std::strerror(errno));
  // The program's process reports a failed exec through this pipe; a
  // successful exec closes it (close-on-exec) and we read end of file.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(null_fd);
    return fail(std::strerror(err));
  }

  const pid_t first = ::fork();
  if (first < 0) {
    const int err = errno;
    ::close(null_fd);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return fail(std::strerror(err));
  }
  if (first == 0) {
    ::close(pipe_fds[0]);
    ::setsid();
    if (orphan) {
      const pid_t child = ::fork();
      if (child < 0) {
        WriteErrno(pipe_fds[1], errno);
        ::_exit(1);
      }
      if (child != 0) ::_exit(0);
    }
    // What we block or ignore for ourselves (termination signals, broken
    // pipes) must not carry over into the program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execve(resolved->c_str(), argv.data(), envp);
    WriteErrno(pipe_fds[1], errno);
    ::_exit(127);
  }

  ::close(null_fd);
  ::close(pipe_fds[1]);
  const auto reap = [first] {
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
  };
  if (orphan) reap();  // the short-lived middle process, never the program
  int child_err = 0;
  ssize_t n;
  do n = ::read(pipe_fds[0], &child_err, sizeof child_err);
  while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    if (!orphan) reap();
    return fail(std::strerror(child_err));
  }
  return orphan ? 0 : first;
}

}  // namespace

Result<void> StartDetached(const Command& cmd) {
  TRY(SpawnDetached(cmd, environ, true));
  return {};
}

struct Watched::Impl {
  pid_t pid = -1;
  std::mutex mu;
  std::optional<int> code;  // once reaped
};

Watched::Watched(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watched::~Watched() = default;

Result<std::unique_ptr<Watched>> Watched::Start(const Command& cmd, const std::vector<std::string>& env) {
  const std::vector<std::string> entries = internal::Environment(env);
  std::vector<char*> envp;
  for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  auto impl = std::make_unique<Impl>();
  impl->pid = TRY(SpawnDetached(cmd, envp.data(), false));
  return std::unique_ptr<Watched>(new Watched(std::move(impl)));
}

long Watched::Pid() const { return impl_->pid; }

std::optional<int> Watched::Exited() {
  std::lock_guard lock(impl_->mu);
  if (impl_->code) return impl_->code;
  int status = 0;
  pid_t r;
  do r = ::waitpid(impl_->pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  impl_->code = r == impl_->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return impl_->code;
}

Result<void> Watched::Kill() {
  std::lock_guard lock(impl_->mu);
  if (impl_->code) return {};  // reaped: the id may be another's now
  if (::kill(impl_->pid, SIGKILL) == 0 || errno == ESRCH) return {};
  return Fail(std::string("kill: ") + std::strerror(errno));
}

}  // namespace tavro::platform
