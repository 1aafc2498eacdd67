// CRC-32C (the Castagnoli polynomial, reflected, as iSCSI and ext4 use it): the
// checksum of every data page and overflow record (records.h). The processor's crc32
// and carry-less multiply instructions when it has them (SSE 4.2, PCLMUL), a table of
// our own otherwise; both give the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wbtrv {

uint32_t Crc32c(const void* data, size_t n);

// The checksums of three buffers at once: the processor's crc32 takes three cycles for
// one word but starts a word every cycle, so three independent runs cost about one.
void Crc32c3(const uint8_t* const data[3], const size_t n[3], uint32_t out[3]);

}  // namespace wbtrv
