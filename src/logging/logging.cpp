#include "logging/logging.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/path.hpp"
#include "logging/record.hpp"
#include "logging/rotating.hpp"

namespace tavro::logging {
namespace {

// One set of outputs. Records are written under one lock so that each is
// whole and in the same order on both outputs.
struct Logger {
  int text_fd = 2;
  std::shared_ptr<RotatingFile> file;
  std::mutex mu;
};

void WriteFd(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failing output is ignored
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The current logger is swapped whole; a record being written keeps its own
// reference, so a replacement from another thread cannot pull it away.
std::mutex current_mu;
std::shared_ptr<Logger>& Current() {
  static std::shared_ptr<Logger> current = std::make_shared<Logger>();
  return current;
}

std::shared_ptr<Logger> Get() {
  std::lock_guard lock(current_mu);
  return Current();
}

void Replace(std::shared_ptr<Logger> l) {
  std::lock_guard lock(current_mu);
  Current().swap(l);
}

struct CaptureBuffer {
  mutable std::mutex mu;
  std::vector<std::string> lines;
};

std::mutex captures_mu;
std::vector<CaptureBuffer*>& Captures() {
  static std::vector<CaptureBuffer*> all;
  return all;
}

class FileCloser final : public Closer {
 public:
  explicit FileCloser(std::shared_ptr<RotatingFile> f) : file_(std::move(f)) {}
  Result<void> Close() override { return file_->Close(); }

 private:
  std::shared_ptr<RotatingFile> file_;
};

class NopCloser final : public Closer {
 public:
  Result<void> Close() override { return {}; }
};

}  // namespace

struct Capture::Impl : CaptureBuffer {};

void Log(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  const Record r{SystemClock::Get().Now(), level, message,
                 std::span<const Attr>(attrs.begin(), attrs.size())};
  const std::shared_ptr<Logger> l = Get();
  const std::string text = TextLine(r);
  std::string json = JSONLine(r);
  {
    std::lock_guard lock(l->mu);
    WriteFd(l->text_fd, text);
    // A failed write to the log file cannot be logged; the text line above went out.
    if (l->file) (void)l->file->Write(json);
  }
  std::lock_guard lock(captures_mu);
  if (Captures().empty()) return;
  json.pop_back();  // the line feed
  for (CaptureBuffer* c : Captures()) {
    std::lock_guard clock(c->mu);
    c->lines.push_back(json);
  }
}

std::unique_ptr<Closer> SetupFile(const std::string& data_dir, const std::string& file_name, int text_fd) {
  namespace fs = std::filesystem;
  auto text_only = std::make_shared<Logger>();
  text_only->text_fd = text_fd;

  const fs::path logs = PathOf(data_dir) / "logs";
  std::error_code ec;
  // The logs name staff and customers: the folder is the owner's only.
  if (fs::create_directories(logs, ec))
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (!ec && !fs::is_directory(logs, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    Replace(std::move(text_only));
    Warn("file logging disabled", {{"err", "mkdir " + PathText(logs) + ": " + ec.message()}});
    return std::make_unique<NopCloser>();
  }

  auto file = std::make_shared<RotatingFile>(PathText(logs / PathOf(file_name)), RotationPolicy{},
                                             SystemClock::Get());
  auto both = std::make_shared<Logger>();
  both->text_fd = text_fd;
  both->file = file;
  Replace(std::move(both));
  return std::make_unique<FileCloser>(std::move(file));
}

Capture::Capture() : impl_(std::make_unique<Impl>()) {
  std::lock_guard lock(captures_mu);
  Captures().push_back(impl_.get());
}

Capture::~Capture() {
  std::lock_guard lock(captures_mu);
  auto& all = Captures();
  all.erase(std::remove(all.begin(), all.end(), impl_.get()), all.end());
}

std::vector<std::string> Capture::Lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

}  // namespace tavro::logging
