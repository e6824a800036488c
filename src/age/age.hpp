// The age file format, version 1, with X25519 recipients: the encrypted form
// of every backup that leaves the computer.
//
// An identity is an X25519 private key; its text is the upper-case Bech32
// "AGE-SECRET-KEY-1..." form, its recipient the lower-case "age1..." form.
// A file is a text header (one stanza per recipient wrapping a random file
// key, then a MAC) followed by the payload in ChaCha20-Poly1305 chunks of
// 64 KiB, the last one flagged, so a cut or extended file never decrypts.
//
// Error texts never carry the key text or the bytes they failed on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavro::age {

// None of the identities can open the file; any other header failure is a
// plain error.
inline constexpr Sentinel ErrNoIdentityMatched{"no identity matched any of the recipients"};

inline constexpr std::string_view kSecretKeyPrefix = "AGE-SECRET-KEY-1";
// The payload's plaintext chunk: writes of whole chunks seal best.
inline constexpr std::size_t kChunkBytes = 64 * 1024;
// What sealing adds to each chunk: its authentication tag.
inline constexpr std::size_t kTagBytes = 16;

class Recipient {
 public:
  explicit Recipient(const std::array<std::uint8_t, 32>& key) : key_(key) {}
  const std::array<std::uint8_t, 32>& Key() const { return key_; }
  std::string String() const;  // "age1..."

 private:
  std::array<std::uint8_t, 32> key_;
};

class Identity {
 public:
  explicit Identity(const std::array<std::uint8_t, 32>& secret);
  ~Identity();
  Identity(const Identity&) = default;
  Identity& operator=(const Identity&) = default;
  const std::array<std::uint8_t, 32>& Secret() const { return secret_; }
  std::string String() const;  // "AGE-SECRET-KEY-1...", 74 characters
  Recipient ToRecipient() const;

 private:
  std::array<std::uint8_t, 32> secret_;
};

// A new identity from the system's random source.
Identity Generate();
// Reads the standard text of an identity (prefix, checksum and length
// checked).
Result<Identity> ParseIdentity(std::string_view text);
Result<Recipient> ParseRecipient(std::string_view text);

// Where encrypted or decrypted bytes go, and where they come from (Read
// fills up to n bytes and gives how many, 0 at the end).
using Writer = std::function<Result<void>(std::string_view)>;
using Reader = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// Writes the header at once, then the payload as it is written; Close
// writes the last chunk. Nothing is written after a failure.
class Encryptor {
 public:
  static Result<std::unique_ptr<Encryptor>> Start(Writer out, const Recipient& to);
  ~Encryptor();
  Result<void> Write(std::string_view data);
  Result<void> Close();

  // Seals the payload's chunk number `index` (from 0) into `out`, which
  // takes plain.size() + kTagBytes bytes; `last` flags the file's final
  // chunk. For a writer that seals chunks on several threads at once and
  // keeps them in order itself: safe to call concurrently, and not to be
  // mixed with Write and Close on the same file.
  void SealChunk(std::uint64_t index, std::string_view plain, bool last, char* out) const;

 private:
  Encryptor(Writer out, const std::array<std::uint8_t, 32>& key);
  Result<void> seal(std::string_view plain, bool last);
  Writer out_;
  std::array<std::uint8_t, 32> key_;
  std::uint64_t counter_ = 0;
  std::string buf_;     // plaintext of the chunk not yet sealed
  std::string sealed_;  // the last sealed chunk, its buffer kept
  bool closed_ = false;
};

// Copies all of `in` into an encrypted file on `out`.
Result<void> Encrypt(const Writer& out, const Reader& in, const Recipient& to);

// Reads and checks the header on Open; Read gives the plaintext and fails on
// a damaged, cut or extended payload.
class Decryptor {
 public:
  static Result<std::unique_ptr<Decryptor>> Open(Reader in, std::span<const Identity> identities);
  ~Decryptor();
  Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  Decryptor(Reader in, const std::array<std::uint8_t, 32>& key, std::string rest);
  Result<void> next();
  Reader in_;
  std::array<std::uint8_t, 32> key_;
  std::string pending_;  // bytes read past the header or a chunk
  std::string plain_;
  std::size_t plain_at_ = 0;
  std::uint64_t counter_ = 0;
  bool done_ = false;
};

}  // namespace tavro::age
