/*
 * Child output arrives in pieces of any size. The splitter gathers them in line_ and passes each
 * finished line to its callback; the other code takes single lines, one function turning a ready
 * line into a port, one class keeping a short tail and the latest fatal text. Nothing here locks,
 * so calls on one object must not overlap.
 */
#include "launcher/lines.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace tavro::launcher {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string Trim(std::string_view s) {
  const std::size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return std::string(s.substr(start, s.find_last_not_of(kBlanks) - start + 1));
}

}  // namespace

void LineSplitter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // Past the cap the bytes are skipped but the scan still runs to the line feed, so the rest of
    // an overlong line does not become a line of its own.
    if (line_.size() < kMaxLine) line_.append(piece.substr(0, kMaxLine - line_.size()));
    open_ = open_ || !piece.empty();
    if (end == std::string_view::npos) return;
    Emit();
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::Finish() {
  if (open_) Emit();
}

void LineSplitter::Emit() {
  while (!line_.empty() && line_.back() == '\r') line_.pop_back();
  std::string line = std::move(line_);
  line_.clear();
  open_ = false;
  on_line_(std::move(line));
}

std::optional<int> ReadyPort(std::string_view line) {
  constexpr std::string_view kPrefix = "TAVRO_READY ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  // Without exceptions, bad JSON yields a discarded value, which the object test turns away.
  const auto j = nlohmann::json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find("port");
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() ? it->get<std::uint64_t>() > std::numeric_limits<int>::max()
                               : it->get<std::int64_t>() > std::numeric_limits<int>::max())
    return std::nullopt;
  const auto port = it->get<std::int64_t>();
  if (port < 1) return std::nullopt;
  return static_cast<int>(port);
}

void ErrorLines::Add(std::string line) {
  constexpr std::string_view kFatal = "TAVRO_FATAL ";
  // Trimmed before the line is moved away; the text stays when its line later drops out of the
  // deque.
  if (line.starts_with(kFatal)) fatal_ = Trim(std::string_view(line).substr(kFatal.size()));
  lines_.push_back(std::move(line));
  while (lines_.size() > kKept) lines_.pop_front();
}

void ErrorLines::Clear() {
  lines_.clear();
  fatal_.clear();
}

std::string ErrorLines::Last() const {
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
    if (std::string t = Trim(*it); !t.empty()) return t;
  return {};
}

}  // namespace tavro::launcher
