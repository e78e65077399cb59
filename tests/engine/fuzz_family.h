// The fuzz targets' family input: the files of a family, each prefixed by its length
// (24 bits, little-endian), written into the in-memory directory "d".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "engine/env.h"

namespace engine::testing {

// Writes the files named, in that order, for as long as the input lasts; returns the
// bytes used. With skipEmpty a file of length 0 is left out instead of created empty.
inline size_t WriteFamily(Env& env, const uint8_t* data, size_t size, std::initializer_list<const char*> names,
                          bool skipEmpty = false) {
  size_t pos = 0;
  for (const char* name : names) {
    if (pos + 3 > size) break;
    size_t len = size_t(data[pos]) | (size_t(data[pos + 1]) << 8) | (size_t(data[pos + 2]) << 16);
    pos += 3;
    len = std::min(len, size - pos);
    if (len == 0 && skipEmpty) continue;
    auto f = env.Open(std::string("d/") + name, OpenFlag::kCreate);
    f->WriteAt(0, std::span<const uint8_t>(data + pos, len));
    pos += len;
  }
  return pos;
}

}  // namespace engine::testing
