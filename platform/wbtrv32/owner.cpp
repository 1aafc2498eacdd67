#include "platform/wbtrv32/owner.h"

#include <sys/random.h>

#include <cerrno>

#include <cstring>
#include <vector>

#include "platform/wbtrv32/sha256.h"

namespace wbtrv {
namespace {

Sha256Digest Hash(const uint8_t* salt, size_t saltSize, std::string_view name) {
  std::vector<uint8_t> message(salt, salt + saltSize);
  message.insert(message.end(), name.begin(), name.end());
  return Sha256(message);
}

}  // namespace

std::string_view OwnerName(const uint8_t* buffer, size_t capacity) {
  if (!buffer) return {};
  const void* zero = std::memchr(buffer, 0, capacity);
  size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - buffer) : capacity;
  return {reinterpret_cast<const char*>(buffer), n};
}

OwnerInfo MakeOwner(std::string_view name, uint8_t mode) {
  OwnerInfo owner;
  owner.set = true;
  owner.mode = mode;
  if (getrandom(owner.salt, sizeof owner.salt, 0) != ssize_t(sizeof owner.salt)) {
    ThrowMdb(EIO);
  }
  Sha256Digest digest = Hash(owner.salt, sizeof owner.salt, name);
  std::memcpy(owner.hash, digest.data(), sizeof owner.hash);
  return owner;
}

bool OwnerMatches(const OwnerInfo& owner, std::string_view name) {
  Sha256Digest digest = Hash(owner.salt, sizeof owner.salt, name);
  uint8_t diff = 0;  // no early exit: the comparison takes the same time for every name
  for (size_t i = 0; i < sizeof owner.hash; ++i) diff |= uint8_t(digest[i] ^ owner.hash[i]);
  return diff == 0;
}

}  // namespace wbtrv
