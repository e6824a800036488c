/*
 * Makes, stores and reads the control token, a single text file in the data folder. StartupToken
 * ties the steps together: a handed token is written and wins, then the file's is used, and a new
 * one is made only when there is no file.
 */
#include <sodium.h>

#include "control/control.hpp"
#include "fsx/fsx.hpp"

namespace tavro::control {
namespace {

std::string TokenPath(const std::string& data_dir) { return data_dir + "/control.token"; }

std::string Trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  // For all-white text the search gives npos, so this erases everything; the next line then
  // computes npos + 1, which is 0, and erases nothing more.
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

}  // namespace

bool IsNotExist(const Error& err) { return err.Is(fsx::ErrNotExist); }

Result<std::string> ReadToken(const std::string& data_dir) {
  std::string raw = TRY_WRAP(fsx::ReadFile(TokenPath(data_dir)), "read control token");
  return Trim(std::move(raw));
}

Result<std::string> MakeToken() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return Fail(Wrap(Error("random source unavailable"), "control token"));
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // 32 bytes give 64 digits plus the terminating zero that sodium_bin2hex writes; the returned
  // string leaves the zero out.
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, sizeof raw * 2);
}

Result<void> WriteToken(const std::string& data_dir, const std::string& token) {
  return fsx::WriteFileAtomic(TokenPath(data_dir), token, 0600);
}

Result<std::string> NewToken(const std::string& data_dir) {
  std::string token = TRY(MakeToken());
  TRY(WriteToken(data_dir, token));
  return token;
}

Result<std::string> StartupToken(const std::string& data_dir, const std::string& handed) {
  if (!handed.empty()) {
    TRY(WriteToken(data_dir, handed));
    return handed;
  }
  Result<std::string> token = ReadToken(data_dir);
  // Any other read error is passed on, so a token that exists but cannot be read is not replaced.
  if (!token && IsNotExist(token.error())) token = NewToken(data_dir);
  return token;
}

bool IsToken(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace tavro::control
