/*
 * Encrypts and decrypts age streams on top of libsodium and HMAC-SHA-256, and turns keys into
 * Bech32 text and back. Encryptor::Start wraps a random file key for one recipient and sends the
 * header out; Write and Close then feed seal, which numbers the chunks and passes them to the
 * writer. Decryptor::Open walks the same steps backwards to get the payload key, and Read pulls
 * chunks through next as they are needed. Both directions must agree byte for byte on the HKDF
 * salt and info, the text the MAC covers and the nonce layout, so a change to one needs the same
 * change in the other.
 */
#include "age/age.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "sha256/sha256.hpp"

namespace tavro::age {
namespace {

using Key = std::array<std::uint8_t, 32>;

constexpr std::size_t kChunk = kChunkBytes;
constexpr std::size_t kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
// The public header states the tag size as a plain number so that it need not include sodium.h;
// this keeps the two equal.
static_assert(kTag == kTagBytes);
constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kX25519Info = "age-encryption.org/v1/X25519";
// Lower case and without the '1', since the checksum is taken over this form; kSecretKeyPrefix is
// the upper-case text with the separator.
constexpr std::string_view kSecretHRP = "age-secret-key-";
constexpr std::string_view kPublicHRP = "age";

// A view, not a copy: the bytes must outlive the result.
std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// HKDF-SHA-256 for one output block (32 bytes). No salt is the empty HMAC
// key, which HMAC treats as a salt of zero bytes.
Key hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info) {
  sha256::Digest prk = sha256::Hmac(asText(salt), asText(ikm));
  std::string block(info);
  block += '\x01';
  // The first expand step of HKDF is HMAC(prk, info + 0x01). One step gives 32 bytes, a whole Key,
  // so no further block is needed.
  const Key out = sha256::Hmac(sha256::Bytes(prk), block);
  sodium_memzero(prk.data(), prk.size());
  return out;
}

// Base64 without padding, standard alphabet, as the header writes it.
std::string b64(std::span<const std::uint8_t> bytes) {
  // The length from libsodium counts a closing NUL, which the resize below drops: 32 bytes need 44
  // here and end as 43 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Strict: no padding, no other characters, canonical trailing bits.
std::optional<std::vector<std::uint8_t>> unb64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  // Encoding the result again lets only the one spelling that b64 writes through.
  if (b64(out) != text) return std::nullopt;
  return out;
}

// Bech32 (BIP 173) with the 5-bit conversion of the key bytes.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The Bech32 checksum: a 30-bit remainder fed one 5-bit value at a time. A text with a right
// checksum leaves 1, which is what unbech32 tests for.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t kGen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

// Spreads the prefix into 5-bit values, high bits first, then a 0, then the low bits: "age"
// becomes 3 3 3 0 1 7 5. This puts the prefix under the checksum too.
std::vector<std::uint8_t> hrpExpand(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
  return out;
}

std::string bech32(std::string_view hrp, const Key& key) {
  std::vector<std::uint8_t> data;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : key) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      data.push_back((acc >> bits) & 31);
    }
  }
  // 256 key bits make 51 groups of five with one bit over; that bit is shifted up by 4 and padded
  // with zeros, giving 52 symbols.
  if (bits > 0) data.push_back((acc << (5 - bits)) & 31);
  std::vector<std::uint8_t> values = hrpExpand(hrp);
  values.insert(values.end(), data.begin(), data.end());
  values.insert(values.end(), 6, 0);
  // The six zeros hold the place of the checksum; the XOR with 1 makes polymod over the finished
  // text come out as 1.
  const std::uint32_t mod = polymod(values) ^ 1;
  std::string out(hrp);
  out += '1';
  for (std::uint8_t d : data) out += kCharset[d];
  for (int i = 0; i < 6; ++i) out += kCharset[(mod >> (5 * (5 - i))) & 31];
  return out;
}

std::optional<Key> unbech32(std::string_view text, std::string_view want_hrp) {
  // One case throughout; the HRP is compared in lower case.
  const bool upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  const bool lower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (upper && lower) return std::nullopt;
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto sep = s.rfind('1');
  // '1' is not in kCharset, so the last one must be the separator. At least the six checksum
  // symbols have to follow, which also keeps the resize below from going under zero.
  if (sep == std::string::npos || sep == 0 || s.size() - sep - 1 < 6) return std::nullopt;
  const std::string hrp = s.substr(0, sep);
  if (hrp != want_hrp) return std::nullopt;
  std::vector<std::uint8_t> data;
  for (std::size_t i = sep + 1; i < s.size(); ++i) {
    const auto at = kCharset.find(s[i]);
    if (at == std::string_view::npos) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(at));
  }
  std::vector<std::uint8_t> values = hrpExpand(hrp);
  values.insert(values.end(), data.begin(), data.end());
  if (polymod(values) != 1) return std::nullopt;
  data.resize(data.size() - 6);
  std::vector<std::uint8_t> bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t d : data) {
    acc = (acc << 5) | d;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back((acc >> bits) & 0xff);
    }
  }
  // 52 symbols carry 260 bits: 32 bytes and 4 padding bits. Padding of a whole symbol, padding
  // that is not zero or any other key length is refused.
  if (bits >= 5 || ((acc << (8 - bits)) & 0xff) != 0 || bytes.size() != 32) return std::nullopt;
  Key k;
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

// The counter lies big-endian in the first 11 bytes and the last byte is the final-chunk flag.
// Counter 258 sets nonce[9] to 1 and nonce[10] to 2.
void chunkNonce(std::uint64_t counter, bool last, unsigned char nonce[12]) {
  std::memset(nonce, 0, 12);
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
}

// The file key fills only the first file_key_len bytes of its block, and just those go into HKDF.
// `header` must end with the "---" of the MAC line, without the space after it.
Key headerMAC(const Key& file_key_block, std::size_t file_key_len, std::string_view header) {
  const Key mac_key = hkdf(std::span(file_key_block.data(), file_key_len), {}, "header");
  return sha256::Hmac(asText(mac_key), header);
}

// Reads all it can into `buf` up to n bytes (short only at the end).
Result<std::size_t> readFull(const Reader& in, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t r = TRY(in(buf + got, n - got));
    // A short read is not the end, only a read of 0 is; hence the loop.
    if (r == 0) break;
    got += r;
  }
  return got;
}

}  // namespace

std::string Recipient::String() const { return bech32(kPublicHRP, key_); }

Identity::Identity(const Key& secret) : secret_(secret) {}
// Copies are allowed, and each one wipes its own bytes when it goes.
Identity::~Identity() { sodium_memzero(secret_.data(), secret_.size()); }

// Encoded in lower case first and raised afterwards, because the checksum is computed over the
// lower-case prefix.
std::string Identity::String() const {
  std::string s = bech32(kSecretHRP, secret_);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

Recipient Identity::ToRecipient() const {
  Key pub;
  crypto_scalarmult_base(pub.data(), secret_.data());
  return Recipient(pub);
}

Identity Generate() {
  Key k;
  randombytes_buf(k.data(), k.size());
  Identity id(k);
  sodium_memzero(k.data(), k.size());
  return id;
}

// The prefix test demands upper case, and since unbech32 refuses mixed case, the rest must be
// upper case as well.
Result<Identity> ParseIdentity(std::string_view text) {
  if (!text.starts_with(kSecretKeyPrefix)) return Fail("not an age secret key");
  auto k = unbech32(text, kSecretHRP);
  if (!k) return Fail("malformed age secret key");
  return Identity(*k);
}

// unbech32 folds case, so a recipient written wholly in upper case is read too.
Result<Recipient> ParseRecipient(std::string_view text) {
  auto k = unbech32(text, kPublicHRP);
  if (!k) return Fail("malformed age recipient");
  return Recipient(*k);
}

Encryptor::Encryptor(Writer out, const Key& key) : out_(std::move(out)), key_(key) {}
Encryptor::~Encryptor() { sodium_memzero(key_.data(), key_.size()); }

Result<std::unique_ptr<Encryptor>> Encryptor::Start(Writer out, const Recipient& to) {
  Key file_key{};
  // An age file key is 16 bytes; the rest of the block stays zero and is never used.
  randombytes_buf(file_key.data(), 16);
  // The recipient stanza: an ephemeral share and the wrapped file key.
  Key eph, share, shared;
  randombytes_buf(eph.data(), eph.size());
  crypto_scalarmult_base(share.data(), eph.data());
  // libsodium reports failure when the shared secret is all zero, which a low-order recipient key
  // brings about.
  if (crypto_scalarmult(shared.data(), eph.data(), to.Key().data()) != 0) return Fail("age: bad recipient");
  sodium_memzero(eph.data(), eph.size());
  // Share first, then the recipient's key: Open rebuilds the salt in this order, and any other
  // would give a different wrap key.
  std::array<std::uint8_t, 64> salt;
  std::copy(share.begin(), share.end(), salt.begin());
  std::copy(to.Key().begin(), to.Key().end(), salt.begin() + 32);
  const Key wrap = hkdf(shared, salt, kX25519Info);
  std::array<std::uint8_t, 16 + kTag> body;
  // A fixed nonce will do, since the wrap key comes from a fresh ephemeral share and encrypts this
  // one message.
  const unsigned char zero_nonce[12] = {};
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key.data(), 16, nullptr, 0, nullptr,
                                            zero_nonce, wrap.data());
  // The 32-byte body takes 43 characters. A body line under 64 characters ends the stanza, so no
  // more lines are needed.
  std::string header = std::string(kVersionLine) + "\n-> X25519 " + b64(share) + "\n" + b64(body) + "\n---";
  const Key mac = headerMAC(file_key, 16, header);
  header += " " + b64(mac) + "\n";
  // The payload nonce, then the chunks under the payload key.
  std::array<std::uint8_t, 16> nonce;
  randombytes_buf(nonce.data(), nonce.size());
  const Key payload_key = hkdf(std::span(file_key.data(), 16), nonce, "payload");
  sodium_memzero(file_key.data(), file_key.size());
  header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // The header goes out before the Encryptor exists, so a writer that fails here leaves the caller
  // with an error and no object. `out` is moved from only after this call.
  TRY(out(header));
  return std::unique_ptr<Encryptor>(new Encryptor(std::move(out), payload_key));
}

// Touches no member but key_, and the nonce comes from the arguments alone. Two different
// plaintexts under one index and flag would repeat a nonce under the same key, which
// ChaCha20-Poly1305 does not withstand.
void Encryptor::SealChunk(std::uint64_t index, std::string_view plain, bool last, char* out) const {
  unsigned char nonce[12];
  chunkNonce(index, last, nonce);
  crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out), nullptr,
                                            reinterpret_cast<const unsigned char*>(plain.data()),
                                            plain.size(), nullptr, 0, nullptr, nonce, key_.data());
}

Result<void> Encryptor::seal(std::string_view plain, bool last) {
  sealed_.resize(plain.size() + kTag);
  // The counter moves on before the writer is called, so a failing writer does not lead to the
  // same nonce being used again.
  SealChunk(counter_++, plain, last, sealed_.data());
  return out_(sealed_);
}

// Cuts the data into chunks whatever the sizes of the calls, and always holds back the latest
// bytes for Close. 200000 bytes in one call seal three chunks in place and leave 3392 in buf_.
Result<void> Encryptor::Write(std::string_view data) {
  if (closed_) return Fail("age: write after close");
  while (!data.empty()) {
    // A full chunk is sealed only once more data shows it is not the last.
    if (buf_.size() == kChunk) {
      TRY(seal(buf_, false));
      buf_.clear();
    }
    // Whole chunks with more behind them are sealed where they lie.
    if (buf_.empty() && data.size() > kChunk) {
      TRY(seal(data.substr(0, kChunk), false));
      data.remove_prefix(kChunk);
      continue;
    }
    const std::size_t take = std::min(kChunk - buf_.size(), data.size());
    buf_.append(data.substr(0, take));
    data.remove_prefix(take);
  }
  return {};
}

// buf_ is empty here only if nothing was ever written; the payload is then a lone 16-byte tag. A
// second call writes nothing.
Result<void> Encryptor::Close() {
  if (closed_) return {};
  closed_ = true;
  return seal(buf_, true);
}

// On an error the function returns without Close, so the output lacks its flagged last chunk and
// will not decrypt as a whole file.
Result<void> Encrypt(const Writer& out, const Reader& in, const Recipient& to) {
  auto enc = TRY(Encryptor::Start(out, to));
  std::vector<char> buf(kChunk);
  for (;;) {
    const std::size_t n = TRY(in(buf.data(), buf.size()));
    if (n == 0) break;
    TRY(enc->Write(std::string_view(buf.data(), n)));
  }
  return enc->Close();
}

Decryptor::Decryptor(Reader in, const Key& key, std::string rest)
    : in_(std::move(in)), key_(key), pending_(std::move(rest)) {}
Decryptor::~Decryptor() { sodium_memzero(key_.data(), key_.size()); }

Result<std::unique_ptr<Decryptor>> Decryptor::Open(Reader in, std::span<const Identity> identities) {
  // The header is text lines; it is read a block at a time and what follows
  // it is handed on to the payload.
  std::string data;
  std::size_t pos = 0;
  // Gives the next line without its newline. `data` keeps everything read so far, because the MAC
  // is later computed over the header's exact bytes.
  auto line = [&]() -> Result<std::string> {
    for (;;) {
      const auto nl = data.find('\n', pos);
      if (nl != std::string::npos) {
        std::string l = data.substr(pos, nl - pos);
        pos = nl + 1;
        return l;
      }
      if (data.size() > (1 << 20)) return Fail("age: header too long");
      char buf[4096];
      const std::size_t n = TRY(in(buf, sizeof buf));
      if (n == 0) return Fail("age: header ends early");
      data.append(buf, n);
    }
  };
  const Error bad("age: malformed header");
  if (TRY(line()) != kVersionLine) return Fail("age: not an age file");
  struct Stanza {
    std::vector<std::string> args;
    std::vector<std::uint8_t> body;
  };
  std::vector<Stanza> stanzas;
  std::string mac_line;
  for (;;) {
    std::string l = TRY(line());
    if (l.starts_with("--- ")) {
      mac_line = l;
      break;
    }
    if (!l.starts_with("-> ")) return Fail(bad);
    Stanza s;
    std::string_view rest = std::string_view(l).substr(3);
    // Arguments are parted by single spaces; a double or trailing space would make an empty
    // argument and is refused.
    while (!rest.empty()) {
      const auto sp = rest.find(' ');
      const std::string_view arg = rest.substr(0, sp);
      if (arg.empty()) return Fail(bad);
      s.args.emplace_back(arg);
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      if (sp != std::string_view::npos && rest.empty()) return Fail(bad);
    }
    if (s.args.empty()) return Fail(bad);
    for (;;) {
      const std::string b = TRY(line());
      if (b.size() > 64) return Fail(bad);
      auto bytes = unb64(b);
      if (!bytes) return Fail(bad);
      s.body.insert(s.body.end(), bytes->begin(), bytes->end());
      // A line of exactly 64 characters means more follows, so a 48-byte body is one full line and
      // then an empty one.
      if (b.size() < 64) break;
    }
    stanzas.push_back(std::move(s));
  }
  if (stanzas.empty()) return Fail(bad);
  // pos stands just past the MAC line's newline, so this cuts back to where that line starts. With
  // a line of 47 characters and pos 248, the first 200 bytes are kept and "---" added.
  const std::string header_text = data.substr(0, pos - mac_line.size() - 1) + "---";
  auto mac = unb64(std::string_view(mac_line).substr(4));
  if (!mac || mac->size() != 32) return Fail(bad);

  std::optional<Key> file_key;
  bool any_x25519 = false;
  for (const Stanza& s : stanzas) {
    // Stanzas of other types are passed over, but their text still counts in the MAC.
    if (s.args[0] != "X25519") continue;
    any_x25519 = true;
    if (s.args.size() != 2 || s.body.size() != 16 + kTag) return Fail(bad);
    auto share = unb64(s.args[1]);
    if (!share || share->size() != 32) return Fail(bad);
    for (const Identity& id : identities) {
      Key shared;
      if (crypto_scalarmult(shared.data(), id.Secret().data(), share->data()) != 0) return Fail(bad);
      const Key pub = id.ToRecipient().Key();
      std::array<std::uint8_t, 64> salt;
      std::copy(share->begin(), share->end(), salt.begin());
      std::copy(pub.begin(), pub.end(), salt.begin() + 32);
      const Key wrap = hkdf(shared, salt, kX25519Info);
      Key fk{};
      const unsigned char zero_nonce[12] = {};
      // A failed tag check only means that this identity is not the one addressed, so the search
      // goes on.
      if (crypto_aead_chacha20poly1305_ietf_decrypt(fk.data(), nullptr, nullptr, s.body.data(), s.body.size(),
                                                    nullptr, 0, zero_nonce, wrap.data()) == 0) {
        file_key = fk;
        break;
      }
    }
    if (file_key) break;
  }
  if (!file_key) {
    if (!any_x25519) return Fail("age: no X25519 recipient in the header");
    return Fail(ErrNoIdentityMatched);
  }
  // The MAC key derives from the file key, so the check has to wait until a stanza is unwrapped. A
  // mismatch therefore means a changed header, not a wrong identity.
  const Key want = headerMAC(*file_key, 16, header_text);
  if (sodium_memcmp(want.data(), mac->data(), 32) != 0) return Fail("age: header MAC mismatch");

  std::string rest = data.substr(pos);
  // The header was read in blocks, so `rest` may already hold the nonce and some payload; only
  // what is missing is read.
  while (rest.size() < 16) {
    char buf[16];
    const std::size_t n = TRY(in(buf, 16 - rest.size()));
    if (n == 0) return Fail("age: payload nonce missing");
    rest.append(buf, n);
  }
  const Key payload_key = hkdf(std::span(file_key->data(), 16),
                               std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), 16), "payload");
  sodium_memzero(file_key->data(), file_key->size());
  return std::unique_ptr<Decryptor>(new Decryptor(std::move(in), payload_key, rest.substr(16)));
}

// Loads and opens one chunk. pending_ holds what Open read too far or the one byte peeked at last
// time, and must never be longer than a full sealed chunk.
Result<void> Decryptor::next() {
  const std::size_t full = kChunk + kTag;
  std::string chunk = std::move(pending_);
  pending_.clear();
  if (chunk.size() < full) {
    const std::size_t had = chunk.size();
    chunk.resize(full);
    chunk.resize(had + TRY(readFull(in_, chunk.data() + had, full - had)));
  }
  // A short chunk must be the last. A full one may be too, as with 65536 bytes of plaintext, and
  // only trying to read one more byte tells.
  bool last = chunk.size() < full;
  if (!last) {
    char peek;
    const std::size_t n = TRY(readFull(in_, &peek, 1));
    if (n == 0) {
      last = true;
    } else {
      pending_.assign(1, peek);
    }
  }
  if (chunk.size() < kTag) return Fail("age: payload cut short");
  // Only an empty plaintext has an empty last chunk, and then it is the first; Encryptor makes no
  // other.
  if (last && chunk.size() == kTag && counter_ > 0) return Fail("age: empty last chunk");
  unsigned char nonce[12];
  // A file cut at a chunk boundary makes an inner chunk look last. It was sealed with flag 0, so
  // opening it with flag 1 fails.
  chunkNonce(counter_++, last, nonce);
  plain_.resize(chunk.size() - kTag);
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain_.data()), nullptr,
                                                nullptr, reinterpret_cast<const unsigned char*>(chunk.data()),
                                                chunk.size(), nullptr, 0, nonce, key_.data()) != 0)
    return Fail(last ? "age: payload damaged or cut short" : "age: payload damaged");
  plain_at_ = 0;
  done_ = last;
  return {};
}

// Gives at most what is left of the current chunk, so short reads are normal. Plaintext is handed
// out chunk by chunk, and only a return of 0 for a non-zero n shows that the payload was complete.
Result<std::size_t> Decryptor::Read(char* buf, std::size_t n) {
  while (plain_at_ == plain_.size()) {
    if (done_) return std::size_t{0};
    TRY(next());
  }
  const std::size_t take = std::min(n, plain_.size() - plain_at_);
  std::memcpy(buf, plain_.data() + plain_at_, take);
  plain_at_ += take;
  return take;
}

}  // namespace tavro::age
