#include <windows.h>

#include <string>
#include <vector>

#include "base/wide.hpp"
#include "platform/command_line.hpp"
#include "platform/env.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace tavro::platform {
namespace {

bool IsFile(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare program name is looked for in the system folder, then in %PATH%,
// with ".exe" added when it has no extension. Never in the current folder,
// where anyone could have put a program of that name.
Result<std::wstring> Resolve(const std::string& program) {
  std::wstring name = Widen(program);
  if (program.find_first_of("\\/:") != std::string::npos) return name;
  if (program.find('.') == std::string::npos) name += L".exe";
  std::vector<std::wstring> dirs;
  wchar_t sys[MAX_PATH];
  if (const UINT n = ::GetSystemDirectoryW(sys, MAX_PATH); n > 0 && n < MAX_PATH) dirs.emplace_back(sys, n);
  const std::wstring path = Widen(Getenv("PATH"));
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) dirs.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (std::wstring dir : dirs) {
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    // Only absolute folders: a relative one would be the current folder again.
    const bool absolute = (dir.size() > 2 && dir[1] == L':') || dir.starts_with(L"\\\\");
    if (!absolute) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (IsFile(dir + name)) return dir + name;
  }
  return Fail(program + ": executable file not found in %PATH%");
}

}  // namespace

namespace internal {
namespace {

// One word, quoted.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes count only before a quote: doubled there, and the quote
    // itself escaped.
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  AppendQuoted(line, Widen(program));
  for (const std::string& a : args) AppendQuoted(line, Widen(a));
  return line;
}

}  // namespace internal

// Started without a console window of its own and in a new process group
// (a Ctrl-C meant for us does not reach it), inheriting no handle of ours,
// and never waited for.
Result<void> StartDetached(const Command& cmd) {
  const auto fail = [&](const std::string& text) { return Fail("start " + cmd.program + ": " + text); };
  auto resolved = Resolve(cmd.program);
  if (!resolved) return fail(resolved.error().Text());
  std::wstring line = internal::CommandLine(cmd.program, cmd.args);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(resolved->c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        nullptr, &si, &pi))
    return fail(SystemErrorText(::GetLastError()));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

struct Watched::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

Watched::Watched(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watched::~Watched() {
  if (impl_->process) ::CloseHandle(impl_->process);
}

// Detached from our console and in a process group of its own, inheriting
// no handle of ours; its process handle is kept to learn of its end.
Result<std::unique_ptr<Watched>> Watched::Start(const Command& cmd, const std::vector<std::string>& env) {
  const auto fail = [&](const std::string& text) { return Fail("start " + cmd.program + ": " + text); };
  auto resolved = Resolve(cmd.program);
  if (!resolved) return fail(resolved.error().Text());
  std::wstring line = internal::CommandLine(cmd.program, cmd.args);
  std::wstring block = internal::EnvironmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(resolved->c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &si, &pi))
    return fail(SystemErrorText(::GetLastError()));
  ::CloseHandle(pi.hThread);
  auto impl = std::make_unique<Impl>();
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  return std::unique_ptr<Watched>(new Watched(std::move(impl)));
}

long Watched::Pid() const { return static_cast<long>(impl_->pid); }

std::optional<int> Watched::Exited() {
  if (::WaitForSingleObject(impl_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process, &code)) return -1;
  return static_cast<int>(code);
}

Result<void> Watched::Kill() {
  if (::TerminateProcess(impl_->process, 1)) return {};
  const DWORD code = ::GetLastError();
  if (::WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0) return {};
  return Fail("TerminateProcess: " + SystemErrorText(code));
}

}  // namespace tavro::platform
