/*
 * Runs a child program on Windows. Start prepares the command line, the environment block and two
 * named pipes, creates the process with the pipes as its output, and closes our copies of the
 * program's ends so that reading can reach an end. A tied program is created suspended, put in a
 * job shared by the whole process, and then resumed. From there the pump's threads read through
 * PipeReadEnd, whose cancel event breaks off a pending read, while Wait and Kill work on the
 * process handle kept in Impl.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/wide.hpp"
#include "platform/child.hpp"
#include "platform/child_pump.hpp"
#include "platform/command_line.hpp"
#include "platform/environment.hpp"

namespace tavro::platform {
namespace {

// The default code is the thread's last error at the time of the call, so no other system call may
// come between the failure and this; where one must, pass the saved code.
Error SystemError(const std::string& what, DWORD code = ::GetLastError()) {
  return Error(what + ": " + SystemErrorText(code));
}

// Sole owner of a system handle. CreateFileW and CreateNamedPipeW report failure as
// INVALID_HANDLE_VALUE, CreateEventW as null; both are stored as null, so one bool test serves for
// all of them.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The reading end of a named pipe opened for overlapped reads, so that a
// read in progress can be given up: an anonymous pipe's cannot.
class PipeReadEnd final : public internal::ReadEnd {
 public:
  PipeReadEnd(Handle pipe, Handle io, Handle cancel)
      : pipe_(std::move(pipe)), io_(std::move(io)), cancel_(std::move(cancel)) {}
  long Read(char* buf, std::size_t size) override {
    // Checked first, so that a pipe that always has data ready cannot keep a cancelled reader
    // going.
    if (::WaitForSingleObject(cancel_.get(), 0) == WAIT_OBJECT_0) return -1;
    OVERLAPPED ov{};
    ov.hEvent = io_.get();
    DWORD got = 0;
    // The read may complete at once or stay pending; either way the byte count is fetched from
    // `ov` further down.
    if (!::ReadFile(pipe_.get(), buf, static_cast<DWORD>(size), nullptr, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return -1;  // ERROR_BROKEN_PIPE: the writer is gone
      const HANDLE waits[2] = {io_.get(), cancel_.get()};
      // When both events are set the lower index wins, so a finished read is delivered before a
      // cancel is noticed. After CancelIo the result is waited for, because the system may still
      // write to `ov` and `buf` until the read is really over, and both belong to callers' stack
      // frames. CancelIo reaches this read because the same thread issued it.
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIo(pipe_.get());
        ::GetOverlappedResult(pipe_.get(), &ov, &got, TRUE);
        return -1;
      }
    }
    if (!::GetOverlappedResult(pipe_.get(), &ov, &got, TRUE)) return -1;
    return static_cast<long>(got);
  }
  void Cancel() override { ::SetEvent(cancel_.get()); }

 private:
  Handle pipe_, io_, cancel_;
};

// A pipe: our end for overlapped reads, the program's an inheritable handle
// for plain writes.
struct Pipe {
  std::unique_ptr<PipeReadEnd> ours;
  Handle theirs;
};

Result<Pipe> MakePipe() {
  static std::atomic<unsigned> serial{0};
  // Process id, serial and tick count keep names apart: the first pipe of process 4120 at tick
  // 98765 is tavro-child-4120-1-98765. Should the name exist already,
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail rather than join that pipe.
  const std::wstring name = L"\\\\.\\pipe\\tavro-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++serial) + L"-" + std::to_wstring(::GetTickCount64());
  // No security attributes, so our end is not inheritable and the program receives just the
  // writing end.
  Handle read(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 << 10, 0, nullptr));
  if (!read) return Fail(SystemError("create pipe"));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Opening the name connects the pipe, so ConnectNamedPipe is not needed.
  Handle write(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return Fail(SystemError("open pipe"));
  Handle io(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Manual-reset: once set it stays set, so one Cancel also stops every later Read.
  Handle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!io || !cancel) return Fail(SystemError("create event"));
  return Pipe{std::make_unique<PipeReadEnd>(std::move(read), std::move(io), std::move(cancel)),
              std::move(write)};
}

// "PATH=x" gives "PATH", and "=C:=C:\dir" gives "=C:" as the search skips the first character. An
// entry without a further '=' is its own name.
std::wstring NameOf(const std::wstring& entry) {
  // "=C:=C:\\dir" entries (the current folder per drive) start with '='.
  const std::size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq);
}

// Compares without regard to case, so an entry for "PATH" replaces our "Path".
bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

namespace internal {

std::wstring EnvironmentBlock(const std::vector<std::string>& over) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings closed by an empty one, which ends the loop.
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& e : over) {
    const std::wstring entry = Widen(e);
    const std::wstring name = NameOf(entry);
    // This also removes an earlier entry of `over` with the same name, so the last one given wins.
    std::erase_if(entries, [&](const std::wstring& x) { return SameName(NameOf(x), name); });
    entries.push_back(entry);
  }
  // CreateProcessW expects the block sorted by name, without regard to case.
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring na = NameOf(a), nb = NameOf(b);
    return ::CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                  static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& e : entries) {
    out += e;
    out += L'\0';
  }
  // "A=1" and "B=2" become A=1\0B=2\0\0. With no entries the block still needs two terminators, so
  // one is added here and one below.
  if (entries.empty()) out += L'\0';
  out += L'\0';
  return out;
}

}  // namespace internal

namespace {

// The one job of this process that holds its tied programs, made on first
// use. Its handle is never closed: when the process ends, however it ends,
// the system closes it and ends every program in the job.
struct Job {
  HANDLE handle = nullptr;
  std::optional<Error> error;
};

// Gives either a usable handle or an error with a null handle, never both.
Job MakeJob() {
  Job job;
  job.handle = ::CreateJobObjectW(nullptr, nullptr);
  if (!job.handle) {
    job.error = Wrap(SystemError("CreateJobObjectW"), "create job object");
    return job;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    job.error = Wrap(SystemError("SetInformationJobObject"), "set job object limits");
    ::CloseHandle(job.handle);
    job.handle = nullptr;
  }
  return job;
}

// Made once, even when several threads ask at the same time. A failure is kept as well: every
// later tied start reports the same error.
const Job& LauncherJob() {
  static const Job job = MakeJob();
  return job;
}

// Inheritable handles exist from their making until the program has been
// created; two starts at once would hand each other's pipes to both
// programs, and a pipe held by the wrong program never reaches its end.
std::mutex spawn_mu;

}  // namespace

// The open process handle keeps the exit code readable and the id from being reused after the
// program ends. The pump is declared last, so its threads are joined before the handle closes.
struct Child::Impl {
  Handle process;
  DWORD pid = 0;
  std::optional<Error> tie_error;
  std::unique_ptr<internal::OutputPump> pump;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::~Child() = default;

Result<std::unique_ptr<Child>> Child::Start(const ChildOptions& options, OutputSink out, OutputSink err) {
  const auto fail = [&](const Error& e) { return Fail(Wrap(e, "start " + options.program)); };
  const std::wstring program = Widen(options.program);
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = internal::CommandLine(options.program, options.args);
  std::wstring env = internal::EnvironmentBlock(options.env);
  const Job* job = options.tied ? &LauncherJob() : nullptr;

  // Declared before the pipes, so on an early return their inheritable handles are closed before
  // another start may go ahead.
  std::unique_lock lock(spawn_mu);
  auto out_pipe = MakePipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = MakePipe();
  if (!err_pipe) return fail(err_pipe.error());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_in) return fail(SystemError("open NUL"));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = null_in.get();
  si.hStdOutput = out_pipe->theirs.get();
  si.hStdError = err_pipe->theirs.get();
  // Suspended until it is in the job, so that it cannot start a program of
  // its own outside the job, or outlive us, in between.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (job ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr, &si,
                        &pi))
    return fail(SystemError("CreateProcessW"));
  // A read does not report the end while any writing handle is open, ours included. Closing them
  // before the unlock also keeps the next program from inheriting them.
  null_in.Reset();
  out_pipe->theirs.Reset();
  err_pipe->theirs.Reset();
  lock.unlock();

  auto impl = std::make_unique<Impl>();
  impl->process = Handle(pi.hProcess);
  impl->pid = pi.dwProcessId;
  Handle thread(pi.hThread);
  if (job) {
    // Failing to tie is not failing to start: the reason is kept for TieError and the program is
    // resumed all the same.
    if (job->error)
      impl->tie_error = *job->error;
    else if (!::AssignProcessToJobObject(job->handle, pi.hProcess))
      impl->tie_error = Wrap(SystemError("AssignProcessToJobObject"), "assign child to job");
    // A program that cannot be resumed would stay suspended for good, so it is ended and the start
    // fails.
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const Error e = SystemError("ResumeThread");
      ::TerminateProcess(pi.hProcess, 1);
      return fail(e);
    }
  }
  // Comes last, so no reading thread exists on any of the failure paths above; until then the
  // pipes hold what the program writes.
  impl->pump = std::make_unique<internal::OutputPump>(std::move(out_pipe->ours), std::move(out),
                                                      std::move(err_pipe->ours), std::move(err));
  return std::unique_ptr<Child>(new Child(std::move(impl)));
}

long Child::Pid() const { return static_cast<long>(impl_->pid); }

const std::optional<Error>& Child::TieError() const { return impl_->tie_error; }

int Child::Wait() {
  ::WaitForSingleObject(impl_->process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) return -1;
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

Result<void> Child::Kill() {
  if (::TerminateProcess(impl_->process.get(), 1)) return {};
  // Saved before the wait below, which may change it. TerminateProcess fails on a process that has
  // already ended, and the zero-length wait tells that case from a real failure.
  const DWORD code = ::GetLastError();
  if (::WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) return {};  // already ended
  return Fail(SystemError("TerminateProcess", code));
}

void Child::FinishOutput(std::chrono::milliseconds limit) { impl_->pump->Finish(limit); }

}  // namespace tavro::platform
