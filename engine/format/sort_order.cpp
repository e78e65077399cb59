#include "engine/format/sort_order.h"

#include <array>

#include "engine/format/names.h"

namespace engine::format {

namespace {

// Every order of the format sheet. `binary` marks the only orders whose collation the
// engine has (plain byte order): the one list of the orders it places Alpha keys in.
constexpr std::array kOrders = {
    SortOrderInfo{"ascii", 0x00, 437, true},      // Paradox 'ascii'
    SortOrderInfo{"DBWINUS0", 0x4C, 1252, true},  // 'ascii' ANSI
    SortOrderInfo{"ANSII850", 0x11, 1252, false},
    SortOrderInfo{"DBWINWE0", 0x40, 1252, false},
    SortOrderInfo{"china", 0x03, 936, false},
    SortOrderInfo{"BLROM800", 0x14, 0, false},
    SortOrderInfo{"ANSIINTL", 0x62, 1252, false},
    SortOrderInfo{"intl", 0xB7, 437, false},
    SortOrderInfo{"intl850", 0x54, 850, false},
    SortOrderInfo{"nordan40", 0xE6, 865, false},
    SortOrderInfo{"cyrr", 0xC0, 866, false},
};

}  // namespace

std::optional<SortOrderInfo> FindSortOrder(std::string_view name) {
  for (const auto& o : kOrders)
    if (SameName(o.name, name)) return o;
  return std::nullopt;
}

std::optional<SortOrderInfo> FindSortOrderByCode(uint8_t code) {
  for (const auto& o : kOrders)
    if (o.code == code) return o;
  return std::nullopt;
}

bool PlacesAlphaKeys(std::string_view name) {
  auto o = FindSortOrder(name);
  return o && o->binary;
}

}  // namespace engine::format
