// SHA-256, for the salted hash under which a file keeps its owner name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wbtrv {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::span<const uint8_t> message);

}  // namespace wbtrv
