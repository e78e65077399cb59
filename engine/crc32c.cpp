/*
 * Computes running CRC-32C and CRC-32 checksums; for CRC-32C the processor's instruction or the
 * table loop is chosen at run time, with equal results.
 */
#include "engine/crc32c.h"

#include <array>
#include <cstring>

namespace engine {

namespace {

// A reflected CRC-32 of the given polynomial, one table lookup per byte.
template <uint32_t kPolynomial>
uint32_t ReflectedCrc(uint32_t crc, const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Bits leave at the low end: 0x80 reaches 1 after seven shifts, and the eighth makes t[0x80]
      // the polynomial itself.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Undoes the final inversion of the preceding call, so data fed in pieces gives the same value
  // as in one call.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace

uint32_t Crc32cTable(uint32_t crc, const uint8_t* p, size_t n) { return ReflectedCrc<0x82F63B78u>(crc, p, n); }

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) { return ReflectedCrc<0xEDB88320u>(crc, p, n); }

#if defined(__x86_64__)
namespace {
// Call only after the sse4.2 check: other processors lack the instruction.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = ~crc;
  while (n >= 8) {
    uint64_t v;
    // Copied because p may not be aligned for a 64-bit read.
    std::memcpy(&v, p, 8);
    c = __builtin_ia32_crc32di(c, v);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = uint32_t(c);
  for (size_t i = 0; i < n; ++i) c32 = __builtin_ia32_crc32qi(c32, p[i]);
  return ~c32;
}
}  // namespace
#endif

uint32_t Crc32c(uint32_t crc, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return Crc32cHardware(crc, p, n);
#endif
  return Crc32cTable(crc, p, n);
}

}  // namespace engine
