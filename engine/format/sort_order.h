// Sort orders (collations) of Paradox tables: the code at header 0x29 and the name in
// the header tail. Layout: shared/formats/paradox-tables.md section 2.6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::format {

struct SortOrderInfo {
  std::string_view name;  // as written in headers ("ascii", "DBWINUS0")
  uint8_t code;           // header 0x29
  uint16_t codePage;      // the code page tables with this order usually carry
  bool binary;            // alpha keys order by plain byte value
};

// A byte of an Alpha field in a case-insensitive index key, as the engine stores and
// compares it: ASCII letters upper-cased, every other byte kept. Letters above 0x7F
// are kept as they are: no table written by the engine shows how it cases them.
constexpr uint8_t CaseInsensitiveKeyByte(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// The order with this name (case-insensitive); nullopt when unknown.
std::optional<SortOrderInfo> FindSortOrder(std::string_view name);
// The first known order with this code; nullopt when unknown.
std::optional<SortOrderInfo> FindSortOrderByCode(uint8_t code);
// True when the engine has the collation of this order, so it can place an Alpha value
// among others in an index; false for every other order, unknown ones included.
bool PlacesAlphaKeys(std::string_view name);

}  // namespace engine::format
