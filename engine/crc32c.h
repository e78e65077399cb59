// CRC-32C (Castagnoli, reflected) of the journal's records. A journal written on one
// machine is played back on another, so both ways of computing it give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Continues `crc` (0 to start) over n bytes: by the SSE 4.2 instruction where the
// processor has it, else by table.
uint32_t Crc32c(uint32_t crc, const uint8_t* p, size_t n);
// The same by table only.
uint32_t Crc32cTable(uint32_t crc, const uint8_t* p, size_t n);

}  // namespace engine
