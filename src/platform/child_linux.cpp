#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/child.hpp"
#include "platform/child_pump.hpp"
#include "platform/environment.hpp"

extern char** environ;

namespace tavro::platform {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe's reading end, with a second pipe whose bytes wake a read in
// progress for good.
class FdReadEnd final : public internal::ReadEnd {
 public:
  explicit FdReadEnd(int fd) : fd_(fd) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  }
  ~FdReadEnd() override {
    CloseFd(fd_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
  }
  long Read(char* buf, std::size_t size) override {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const nfds_t count = wake_[0] >= 0 ? 2 : 1;
    for (;;) {
      const int r = ::poll(fds, count, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (count == 2 && fds[1].revents != 0) return -1;
      break;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buf, size);
      if (n < 0 && errno == EINTR) continue;
      return n <= 0 ? -1 : static_cast<long>(n);
    }
  }
  void Cancel() override {
    const char b = 1;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &b, 1);
  }

 private:
  int fd_;
  int wake_[2] = {-1, -1};
};

// Every program is forked from this one thread, which is never left: the
// parent-death signal of a tied program fires when the thread that forked
// it ends, not when the process does.
class Spawner {
 public:
  static Spawner& Get() {
    // Never destroyed: the thread waits on it until the process ends.
    static Spawner* const spawner = new Spawner;
    return *spawner;
  }
  void Run(const std::function<void()>& job) {
    std::unique_lock lock(mu_);
    const std::uint64_t mine = ++queued_;
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_ >= mine; });
  }

 private:
  Spawner() {
    std::thread([this] { Loop(); }).detach();
  }
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !jobs_.empty(); });
      const std::function<void()>* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*job)();
      lock.lock();
      ++done_;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<const std::function<void()>*> jobs_;
  std::uint64_t queued_ = 0, done_ = 0;
};

void WriteErrno(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace internal {

std::vector<std::string> Environment(const std::vector<std::string>& over) {
  std::vector<std::string> out;
  const auto name = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  for (const std::string& entry : over) {
    const std::string n = name(entry);
    std::erase_if(out, [&](const std::string& e) { return name(e) == n; });
    out.push_back(entry);
  }
  return out;
}

}  // namespace internal

struct Child::Impl {
  pid_t pid = -1;
  std::optional<Error> tie_error;
  std::unique_ptr<internal::OutputPump> pump;
  std::mutex mu;
  bool reaped = false;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::~Child() = default;

Result<std::unique_ptr<Child>> Child::Start(const ChildOptions& options, OutputSink out, OutputSink err) {
  const auto fail = [&](int e) { return Fail("start " + options.program + ": " + std::strerror(e)); };

  // Everything the forked process needs is made before the fork: after it,
  // only async-signal-safe calls are allowed.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = internal::Environment(options.env);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  int null_fd = -1;
  const auto close_all = [&] {
    for (int* fd :
         {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &exec_pipe[0], &exec_pipe[1], &null_fd})
      CloseFd(*fd);
  };
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(exec_pipe, O_CLOEXEC) != 0 || (null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) {
    const int e = errno;
    close_all();
    return fail(e);
  }

  const pid_t parent = ::getpid();
  const bool tied = options.tied;
  pid_t pid = -1;
  int fork_errno = 0;
  Spawner::Get().Run([&] {
    pid = ::fork();
    if (pid < 0) {
      fork_errno = errno;
      return;
    }
    if (pid != 0) return;
    // The program: a clean signal state, the death signal, the pipes.
    if (tied) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // We may have died before the signal was armed.
      if (::getppid() != parent) ::_exit(127);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Descriptors of ours that lack close-on-exec (a library's) stay here.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    ::execve(argv[0], argv.data(), envp.data());
    WriteErrno(exec_pipe[1], errno);
    ::_exit(127);
  });
  if (pid < 0) {
    close_all();
    return fail(fork_errno);
  }
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(exec_pipe[1]);
  CloseFd(null_fd);

  // A failed exec reports its reason; a successful one closes the pipe.
  int exec_errno = 0;
  ssize_t n;
  do n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  CloseFd(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return fail(exec_errno);
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->pump =
      std::make_unique<internal::OutputPump>(std::make_unique<FdReadEnd>(out_pipe[0]), std::move(out),
                                             std::make_unique<FdReadEnd>(err_pipe[0]), std::move(err));
  return std::unique_ptr<Child>(new Child(std::move(impl)));
}

long Child::Pid() const { return impl_->pid; }

const std::optional<Error>& Child::TieError() const { return impl_->tie_error; }

int Child::Wait() {
  // Seen ended but not yet reaped, so that a Kill racing with us can never
  // reach another process that was given the same id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(impl_->mu);
  int status = 0;
  pid_t r;
  do r = ::waitpid(impl_->pid, &status, 0);
  while (r < 0 && errno == EINTR);
  impl_->reaped = true;
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

Result<void> Child::Kill() {
  std::lock_guard lock(impl_->mu);
  if (impl_->reaped) return {};
  if (::kill(impl_->pid, SIGKILL) == 0 || errno == ESRCH) return {};
  return Fail(std::string("kill: ") + std::strerror(errno));
}

void Child::FinishOutput(std::chrono::milliseconds limit) { impl_->pump->Finish(limit); }

}  // namespace tavro::platform
