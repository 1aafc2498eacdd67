// Owner names. A file keeps only a random salt and SHA-256(salt || name), never the
// name; Open, Set Owner and Clear Owner compare hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/wbtrv32/store.h"

namespace wbtrv {

// Access without the owner name, by the restriction given to Set Owner.
enum OwnerMode : uint8_t {
  kOwnerNoAccess = 0,       // nothing without the name
  kOwnerReadOnly = 1,       // read-only without the name
  kOwnerNoAccessCrypt = 2,  // as 0; the data is not encrypted (see README.md)
  kOwnerReadOnlyCrypt = 3,  // as 1
};

// The name given in a buffer: its bytes up to the first zero.
std::string_view OwnerName(const uint8_t* buffer, size_t capacity);

OwnerInfo MakeOwner(std::string_view name, uint8_t mode);
bool OwnerMatches(const OwnerInfo& owner, std::string_view name);

}  // namespace wbtrv
