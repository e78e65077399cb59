// Texts of the rules and links of the write path, besides the engine's error table.
#pragma once

#include <string>

namespace engine::messages {

inline std::string PictureDetail(const std::string& picture) {
  return "Value does not match the picture: " + picture;
}
// The line under a failed minimum or maximum check: what was written and the bound it
// passed ("Value: 0, minimum: 1").
inline std::string BoundDetail(const std::string& value, const char* bound, const std::string& limit) {
  return "Value: " + value + ", " + bound + ": " + limit;
}
inline std::string LookupDetail(const std::string& table) { return "Lookup table: " + table; }

}  // namespace engine::messages
