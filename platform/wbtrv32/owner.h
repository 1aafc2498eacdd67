// Owner names. A file keeps only a slow salted hash of the name (Argon2id through
// libsodium's crypto_pwhash_str, which carries its own salt and costs), never the name;
// Open, Set Owner and Clear Owner check a name against it in constant time.
//
// The meta record "owner": u8 access restriction (OwnerMode), then the hash string
// "$argon2id$..." without its terminating zero. Files written before hold the legacy
// form instead: exactly u8 restriction, 16 bytes salt, SHA-256(salt || name); it is
// still checked, and rewritten in the current form by the first Open with the name
// that may write (UpgradeOwner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wbtrv {

// Access without the owner name, by the restriction given to Set Owner.
enum OwnerMode : uint8_t {
  kOwnerNoAccess = 0,       // nothing without the name
  kOwnerReadOnly = 1,       // read-only without the name
  kOwnerNoAccessCrypt = 2,  // as 0; the data is not encrypted (see README.md)
  kOwnerReadOnlyCrypt = 3,  // as 1
};

struct OwnerInfo {
  bool set = false;
  uint8_t mode = 0;     // the access restriction given to Set Owner
  bool legacy = false;  // stored in the legacy form
  std::string hash;     // the hash string, or salt || SHA-256 for the legacy form
};

// The name given in a buffer: its bytes up to the first zero.
std::string_view OwnerName(const uint8_t* buffer, size_t capacity);

// A new owner record for name (a fresh salt each time). Throws MdbFailure when the
// hash cannot be computed (no memory for it).
OwnerInfo MakeOwner(std::string_view name, uint8_t mode);
bool OwnerMatches(const OwnerInfo& owner, std::string_view name);

// The meta record's bytes, and back; Decode is false for a record of neither form.
std::string EncodeOwner(const OwnerInfo& owner);
bool DecodeOwner(std::span<const uint8_t> stored, OwnerInfo* owner);

}  // namespace wbtrv
