// Command-line flags of the sub-commands: `--name value`, `--name=value`,
// with one dash or two; parsing stops at the first argument that is not a
// flag (or after "--"), and the rest is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavro::cmd {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(std::string name, std::string* target, std::string help);
  void Int(std::string name, std::int64_t* target, std::string help);

  // Parses `args`. On failure the message and the flag list (for -h/-help
  // the list only) go to `usage_out` when it is not null, and the error is
  // returned: "flag provided but not defined: -x", "invalid value ...",
  // "flag needs an argument: -x" or "flag: help requested".
  Result<void> Parse(const std::vector<std::string>& args, std::string* usage_out);

  // Whether the flag appeared on the command line (even with its zero value).
  bool Set(const std::string& name) const;

  // "Usage of serve:" and one entry per flag, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string* str = nullptr;
    std::int64_t* num = nullptr;
    bool seen = false;
  };
  Flag* Find(const std::string& name);

  std::string name_;
  std::vector<Flag> flags_;
};

}  // namespace tavro::cmd
