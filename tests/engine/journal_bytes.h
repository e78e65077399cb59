// A journal written byte by byte in the format of TABLEWRIGHT.JNL, as a writer that
// died would leave it (or as someone crafting one would), for play-back tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/crc32c.h"

namespace engine::testing {

inline void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
inline void Put64(std::string& s, size_t at, uint64_t v) { std::memcpy(s.data() + at, &v, 8); }

// CRC-32 (IEEE) bit by bit, apart from the engine's table: the header's checksum, and
// the records' of a version 1 journal.
inline uint32_t BitwiseCrc32(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// A journal as a writer that died would leave it, in the format of TABLEWRIGHT.JNL:
// a hot header marking where its records end, then the records.
struct JournalBytes {
  static constexpr uint64_t kNonce = 0x0123456789ABCDEF;
  std::string records;

  // kind 1: the size of `name` before the change (~0 = it did not exist);
  // kind 2: original bytes of `name` at `offset`.
  void Record(uint32_t kind, const std::string& name, uint64_t offset, uint64_t value, const std::string& data) {
    std::string r(36, '\0');
    Put32(r, 0, 0x524A5754);
    Put32(r, 4, kind);
    Put32(r, 8, uint32_t(name.size()));
    Put32(r, 12, uint32_t(data.size()));
    Put64(r, 16, offset);
    Put64(r, 24, value);
    r += name;
    r += data;
    uint8_t salt[8];
    std::memcpy(salt, &kNonce, 8);
    uint32_t crc = Crc32c(0, salt, 8);
    crc = Crc32c(crc, reinterpret_cast<const uint8_t*>(r.data()), 32);
    crc = Crc32c(crc, reinterpret_cast<const uint8_t*>(r.data()) + 36, r.size() - 36);
    Put32(r, 32, crc);
    records += r;
  }
  void Size(const std::string& name, uint64_t size) { Record(1, name, 0, size, {}); }
  void Bytes(const std::string& name, uint64_t offset, const std::string& data) { Record(2, name, offset, 0, data); }

  // `end`: where the header says the records end (0 = after the last one).
  std::string File(uint64_t end = 0) const {
    std::string h(512, '\0');
    std::memcpy(h.data(), "TWJRNL02", 8);
    Put32(h, 8, 1);  // hot
    Put64(h, 16, 7);
    Put64(h, 24, kNonce);
    Put64(h, 32, end ? end : 512 + records.size());
    Put32(h, 40, BitwiseCrc32(0, reinterpret_cast<const uint8_t*>(h.data()), 40));
    return h + records;
  }
};

}  // namespace engine::testing
