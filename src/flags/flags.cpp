/*
 * Registration stores, for each flag, a pointer to the caller's variable, and Parse writes
 * converted values straight through it, so those variables must outlive the parsing. Parse walks
 * the arguments from left to right, looks each name up with Find and picks the conversion by which
 * pointer is non-null. Register the flags before calling Parse; Set and Rest then report what it
 * saw and what it left. A failure stops at the offending argument, and values stored before it
 * stay written.
 */
#include "flags/flags.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tavro::flags {

void FlagSet::String(std::string name, std::string* target, std::string help) {
  flags_.push_back(Flag{.name = std::move(name), .help = std::move(help), .str = target});
}

void FlagSet::Int(std::string name, std::int64_t* target, std::string help) {
  flags_.push_back(Flag{.name = std::move(name), .help = std::move(help), .num = target});
}

void FlagSet::Bool(std::string name, bool* target, std::string help) {
  flags_.push_back(Flag{.name = std::move(name), .help = std::move(help), .yes = target});
}

// The first match wins. The pointer leads into flags_, so a later registration may invalidate it.
FlagSet::Flag* FlagSet::Find(const std::string& name) {
  for (Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

bool FlagSet::Set(const std::string& name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return f.seen;
  return false;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  // Sorts pointers, which leaves flags_ in registration order.
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + name_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name + (f->str ? " string" : f->num ? " int" : "") + "\n    \t" + f->help + "\n";
  }
  return out;
}

namespace {

// Integers as the command line writes them: decimal, or 0x.. hex, with an
// optional sign; the whole text must be the number.
std::optional<std::int64_t> ParseInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // strtoll reports overflow through errno and does not clear it on success, so a stale value
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  // The end check refuses trailing text: "5x" stops at the x.
  if (errno != 0 || end != s.c_str() + s.size()) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<bool> ParseBool(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "1" || s == "t" || s == "true") return true;
  if (s == "0" || s == "f" || s == "false") return false;
  return std::nullopt;
}

}  // namespace

Result<void> FlagSet::Parse(const std::vector<std::string>& args, std::string* usage_out) {
  const auto fail = [&](const std::string& message, bool with_message) -> Result<void> {
    if (usage_out) *usage_out = (with_message ? message + "\n" : "") + Usage();
    return Fail(message);
  };
  rest_.clear();
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ends the flags
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--"
      ++i;
      break;
    }
    std::string name = arg.substr(dashes);
    // Refuses "---x" and "-=x", which carry no usable name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg, true);
    std::optional<std::string> value;
    // Only the first "=" splits: "-a=b=c" gives the name a and the value "b=c".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") {
      if (!Find(name)) return fail("flag: help requested", false);
    }
    Flag* flag = Find(name);
    if (!flag) return fail("flag provided but not defined: -" + name, true);
    if (flag->yes) {
      const std::optional<bool> yes = value ? ParseBool(*value) : true;
      if (!yes) return fail("invalid boolean value \"" + *value + "\" for -" + name + ": parse error", true);
      *flag->yes = *yes;
      flag->seen = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name, true);
      // The next argument is the value even if it starts with a dash.
      value = args[++i];
    }
    if (flag->str) {
      *flag->str = *value;
    } else {
      auto n = ParseInt(*value);
      if (!n) return fail("invalid value \"" + *value + "\" for flag -" + name + ": parse error", true);
      *flag->num = *n;
    }
    flag->seen = true;
  }
  // i is the first unconsumed index; when it equals args.size() the rest is empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

}  // namespace tavro::flags
