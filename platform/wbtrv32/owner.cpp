/*
 * Turns an owner name into a stored hash and checks offered names against it. MakeOwner hashes the
 * name and EncodeOwner puts the mode byte in front; DecodeOwner tells which of the two stored
 * forms it has and sets legacy, by which OwnerMatches picks its check.
 */
#include "platform/wbtrv32/owner.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/wbtrv32/store.h"

namespace wbtrv {
namespace {

// libsodium's interactive costs: about a tenth of a second and 64 MiB for each check,
// paid by an Open that offers a name, by Set Owner and by Clear Owner only.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

constexpr char kPrefix[] = crypto_pwhash_argon2id_STRPREFIX;
constexpr size_t kLegacySalt = 16;
// 16 bytes of salt and 32 of digest, 48 in all.
constexpr size_t kLegacySize = kLegacySalt + crypto_hash_sha256_BYTES;

void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // An exception leaving call_once does not set the flag, so the next call tries again.
    if (sodium_init() < 0) ThrowMdb(EIO);
  });
}

bool LegacyMatches(const std::string& stored, std::string_view name) {
  // Needs a stored value of kLegacySize bytes, which DecodeOwner has checked before it sets
  // legacy.
  std::vector<uint8_t> message(stored.begin(), stored.begin() + kLegacySalt);
  message.insert(message.end(), name.begin(), name.end());
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, message.data(), message.size());
  return sodium_memcmp(digest, stored.data() + kLegacySalt, sizeof digest) == 0;
}

}  // namespace

std::string_view OwnerName(const uint8_t* buffer, size_t capacity) {
  if (!buffer) return {};
  const void* zero = std::memchr(buffer, 0, capacity);
  // Without a zero the whole capacity is the name. The view points into the caller's buffer and
  // must not outlive it.
  size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - buffer) : capacity;
  return {reinterpret_cast<const char*>(buffer), n};
}

OwnerInfo MakeOwner(std::string_view name, uint8_t mode) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_argon2id_str(out, name.data(), name.size(), kOpsLimit, kMemLimit) != 0) {
    ThrowMdb(ENOMEM);
  }
  OwnerInfo owner;
  owner.set = true;
  owner.mode = mode;
  owner.hash = out;
  return owner;
}

bool OwnerMatches(const OwnerInfo& owner, std::string_view name) {
  // A file without an owner matches no name, not even an empty one.
  if (!owner.set) return false;
  if (owner.legacy) return LegacyMatches(owner.hash, name);
  InitSodium();
  return crypto_pwhash_argon2id_str_verify(owner.hash.c_str(), name.data(), name.size()) == 0;
}

std::string EncodeOwner(const OwnerInfo& owner) {
  return std::string(1, char(owner.mode)) + owner.hash;
}

bool DecodeOwner(std::span<const uint8_t> stored, OwnerInfo* owner) {
  if (stored.empty()) return false;
  std::string rest(stored.begin() + 1, stored.end());
  // The size limit counts the terminating zero, hence less than. An inner zero is refused because
  // OwnerMatches passes the hash as a C string, which would end there.
  bool current = rest.size() < crypto_pwhash_STRBYTES && rest.rfind(kPrefix, 0) == 0 &&
                 rest.find('\0') == std::string::npos;
  if (!current && rest.size() != kLegacySize) return false;
  owner->set = true;
  owner->mode = stored[0];
  owner->legacy = !current;
  owner->hash = std::move(rest);
  return true;
}

}  // namespace wbtrv
