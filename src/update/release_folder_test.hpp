// For tests (Linux): a release folder served over HTTPS on 127.0.0.1 by a
// small server of the test's own (release_server.py, Debian's python3) with
// a certificate made for the run by Debian's openssl, and manifests signed
// by openssl with an Ed25519 key of its own, so the updater's signature
// check meets a signer that shares no code with it.
//
//   ReleaseFolder rel;                    // serving an empty folder
//   Signer key;
//   rel.Put("manifest.json", text);
//   rel.Put("manifest.json.sig", key.Sign(text));
//   options.base_url = rel.URL(""); options.ca_file = rel.CAFile();
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/tempdir.hpp"

extern char** environ;

namespace tavro::update::testing {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program to its end (no shell); its standard output, or a failure.
inline std::string Run(const std::vector<std::string>& argv) {
  // Close-on-exec, so no other child keeps a pipe of this one open.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << argv[0] << " " << argv[1] << " failed";
  return text;
}

// An Ed25519 key of openssl's.
class Signer {
 public:
  Signer() {
    Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", dir_.File("key.pem")});
    Run({"openssl", "pkey", "-in", dir_.File("key.pem"), "-pubout", "-outform", "DER", "-out",
         dir_.File("pub.der")});
    const std::string der = ReadAll(dir_.File("pub.der"));
    EXPECT_GE(der.size(), 32u);
    public_key_ = der.substr(der.size() - 32);  // the raw key ends the DER form
  }
  // The raw 32 bytes, and their standard base64 (the built-in key's form).
  const std::string& PublicKey() const { return public_key_; }
  std::string PublicKeyText() const {
    WriteAll(dir_.File("pub.raw"), public_key_);
    return Base64(dir_.File("pub.raw"));
  }
  // The signature file for `manifest`: standard base64 of the Ed25519
  // signature over the tag and the manifest's bytes, with a line feed.
  std::string Sign(std::string_view manifest) const { return Base64(RawSign(manifest)) + "\n"; }
  // The path of the raw 64-byte signature.
  std::string RawSign(std::string_view manifest) const {
    WriteAll(dir_.File("msg"), std::string("tavro-manifest-v1\n") + std::string(manifest));
    Run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", dir_.File("key.pem"), "-in", dir_.File("msg"),
         "-out", dir_.File("sig")});
    return dir_.File("sig");
  }
  std::string Base64(const std::string& path) const {
    std::string text = Run({"openssl", "base64", "-A", "-in", path});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

 private:
  TempDir dir_;
  std::string public_key_;
};

// A certificate authority and a certificate for 127.0.0.1 and localhost
// made once per test program. RSA keys: under Wine, Schannel once refused
// a chain of freshly made ECDSA certificates as not signature-valid (error
// mask 0x8) and took the next ones made the same way, so a run's outcome
// hung on the keys it drew.
struct Certificates {
  TempDir dir;
  Certificates() {
    const std::string bits = "rsa_keygen_bits:2048";
    Run({"openssl", "req",
         "-x509",   "-newkey",
         "rsa",     "-pkeyopt",
         bits,      "-nodes",
         "-keyout", dir.File("ca.key"),
         "-out",    dir.File("ca.pem"),
         "-days",   "2",
         "-subj",   "/CN=Tavro test authority",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"});
    Run({"openssl", "req", "-newkey", "rsa", "-pkeyopt", bits, "-nodes", "-keyout", dir.File("server.key"),
         "-out", dir.File("server.csr"), "-subj", "/CN=127.0.0.1"});
    // The name too: Schannel's check of a certificate against a file of
    // authorities (the Windows build's) matches names, not addresses.
    WriteAll(dir.File("ext.cnf"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    Run({"openssl", "x509", "-req", "-in", dir.File("server.csr"), "-CA", dir.File("ca.pem"), "-CAkey",
         dir.File("ca.key"), "-CAcreateserial", "-out", dir.File("server.pem"), "-days", "2", "-extfile",
         dir.File("ext.cnf")});
  }
  static const Certificates& Get() {
    static const Certificates c;
    return c;
  }
};

class ReleaseFolder {
 public:
  // Its addresses name the server by `host` (127.0.0.1 or localhost).
  explicit ReleaseFolder(std::string host = "127.0.0.1") : host_(std::move(host)) {
    const Certificates& certs = Certificates::Get();
    // Close-on-exec: a server started later must not hold this one's input
    // open, or this one would never see it end.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script = TAVRO_RELEASE_SERVER;
    std::vector<std::string> argv = {"/usr/bin/python3", script, root_.path(), certs.dir.File("server.pem"),
                                     certs.dir.File("server.key")};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
      ADD_FAILURE() << "spawn python3";
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    port_ = Line().value("port", 0);
    EXPECT_GT(port_, 0) << "the release server did not start";
  }
  ~ReleaseFolder() {
    std::fclose(to_);  // the server ends when its input does
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ReleaseFolder(const ReleaseFolder&) = delete;
  ReleaseFolder& operator=(const ReleaseFolder&) = delete;

  std::string URL(const std::string& path) const {
    return "https://" + host_ + ":" + std::to_string(port_) + path;
  }
  std::string CAFile() const { return Certificates::Get().dir.File("ca.pem"); }
  const std::string& Root() const { return root_.path(); }

  void Put(const std::string& name, std::string_view bytes) const {
    std::filesystem::create_directories(std::filesystem::path(root_.File(name)).parent_path());
    WriteAll(root_.File(name), bytes);
  }
  // Answers `path` with `status` (and a Location), or in a mode ("cut", "hold").
  void Redirect(const std::string& path, int status, const std::string& location) {
    Send({{"rule", path}, {"status", status}, {"location", location}});
  }
  void Answer(const std::string& path, int status) { Send({{"rule", path}, {"status", status}}); }
  void Mode(const std::string& path, const std::string& mode) { Send({{"rule", path}, {"mode", mode}}); }
  void WaitHeld(const std::string& path) { Send({{"wait_held", path}}); }
  void Release(const std::string& path) { Send({{"release", path}}); }
  int Hits(const std::string& path) { return Send({{"hits", path}}).value("hits", -1); }
  void Reset() { Send({{"reset", true}}); }

 private:
  nlohmann::json Send(const nlohmann::json& cmd) {
    const std::string line = cmd.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), to_);
    std::fflush(to_);
    return Line();
  }
  nlohmann::json Line() {
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, from_)) {
      ADD_FAILURE() << "the release server went away";
      return nlohmann::json::object();
    }
    return nlohmann::json::parse(buf, nullptr, false);
  }

  std::string host_;
  TempDir root_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace tavro::update::testing
