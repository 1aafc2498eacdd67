// The engine's key-ordered and physical scans redone on one of its files straight through
// LMDB, with none of the engine's work: no call interface, position blocks, currency,
// record versions or filters. What is left is what the storage layout itself costs, the
// most any engine on it can reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lmdb_alone {

struct ScanRates {
  double keyOrder = 0;   // records per second: key 0's entries, each record by position
  double blockRead = 0;  // records per second: the records in position order, packed
                         // into 4096-byte replies as the block read packs them
};

// Scans the closed data file at path, whose records are recordLength bytes and whose
// key 0 is unique; exits with a message when it does not hold `records` records.
ScanRates Scan(const std::string& path, size_t records, uint16_t recordLength);

}  // namespace lmdb_alone
