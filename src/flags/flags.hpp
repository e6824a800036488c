// Command-line flags of the launcher and the sub-commands: `--name value`,
// `--name=value`, with one dash or two; a yes-or-no flag stands alone
// (`--background`) or takes its value after "=" (`--background=false`).
// Parsing stops at the first argument that is not a flag (or after "--");
// Rest() gives what is left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::flags {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(std::string name, std::string* target, std::string help);
  void Int(std::string name, std::int64_t* target, std::string help);
  // True when given alone; "=" then 1, 0, t, f, true or false (any case).
  void Bool(std::string name, bool* target, std::string help);

  // Parses `args`. On failure the message and the flag list (for -h/-help
  // the list only) go to `usage_out` when it is not null, and the error is
  // returned: "flag provided but not defined: -x", "invalid value ...",
  // "flag needs an argument: -x" or "flag: help requested".
  Result<void> Parse(const std::vector<std::string>& args, std::string* usage_out);

  // Whether the flag appeared on the command line (even with its zero value).
  bool Set(const std::string& name) const;

  // "Usage of serve:" and one entry per flag, sorted by name.
  std::string Usage() const;

  // The arguments after the flags of the last Parse.
  const std::vector<std::string>& Rest() const { return rest_; }

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string* str = nullptr;
    std::int64_t* num = nullptr;
    bool* yes = nullptr;
    bool seen = false;
  };
  Flag* Find(const std::string& name);

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace tavro::flags
