// The release channel's formats: the manifest that names the newest release
// and its downloads per platform, its detached Ed25519 signature, the
// version syntax and order, and the built-in public key's text form. Pure
// computation on bytes and texts: no files, no network.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavro::update {

// What is signed: this tag, then the manifest's bytes exactly as served. The
// release tooling that signs manifests uses the same 18 bytes.
inline constexpr std::string_view kManifestTag = "tavro-manifest-v1\n";

// The largest executable a manifest may name.
inline constexpr std::int64_t kMaxDownloadBytes = 209'715'200;

// One platform's download.
struct File {
  std::string url;     // absolute https address
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::int64_t size = 0;
};

struct Manifest {
  std::string version;
  std::string notes;                  // carried, never interpreted
  std::map<std::string, File> files;  // by platform key
};

// The only way a manifest is read: the key must be 32 bytes, the signature
// text (white space at both ends trimmed) standard padded base64 of exactly
// 64 bytes, the signature plain Ed25519 over SignedBytes(manifest), the
// manifest JSON with a version of the syntax below. Only the download entry
// about to be used is validated, by Validate.
Result<Manifest> Verify(std::string_view manifest, std::string_view signature, std::string_view public_key);

// The download entry's own rules: an https address with a host, a
// well-formed checksum, a size above 0 and within kMaxDownloadBytes.
Result<void> Validate(const File& f);

// The 32 key bytes of the built-in key text (standard base64, white space at
// both ends trimmed).
Result<std::string> ParsePublicKey(std::string_view text);

// A version: "v" MAJOR "." MINOR "." PATCH, each one or more ASCII digits
// read as an unsigned 64-bit number (so v01.2.3 equals v1.2.3); nothing
// before or after ("v1.2.3-beta" and "dev" are not versions).
struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Semver&) const = default;
};
Result<Semver> ParseSemver(std::string_view text);

// True when `a` is strictly newer than `b`; an error when either is not a
// version (`a`'s error first).
Result<bool> Newer(std::string_view a, std::string_view b);

// The signed message of a manifest: kManifestTag followed by its bytes.
std::string SignedBytes(std::string_view manifest);

// Exactly 64 characters of 0-9 and a-f.
bool IsSHA(std::string_view text);

// This build's key into a manifest's `files`: "windows-amd64" in the Windows
// x86-64 build, empty where no build is published (nothing is then staged).
std::string UpdatePlatform();

}  // namespace tavro::update
