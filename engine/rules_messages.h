// Texts of the rules and links of the write path, besides the engine's error table.
#pragma once

#include <string>

namespace engine::messages {

inline std::string PictureDetail(const std::string& picture) {
  return "Value does not match the picture: " + picture;
}
inline std::string LookupDetail(const std::string& table) { return "Lookup table: " + table; }

}  // namespace engine::messages
