// The journal's checksums: CRC-32C (Castagnoli, reflected) of its records, and CRC-32
// (IEEE, reflected) of its header and of the records of a version 1 journal. A journal
// written on one machine is played back on another, so both ways of computing CRC-32C
// give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Continues `crc` (0 to start) over n bytes: by the SSE 4.2 instruction where the
// processor has it, else by table.
uint32_t Crc32c(uint32_t crc, const uint8_t* p, size_t n);
// The same by table only.
uint32_t Crc32cTable(uint32_t crc, const uint8_t* p, size_t n);
// CRC-32 (IEEE), continued the same way.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n);

}  // namespace engine
