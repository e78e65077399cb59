// The layout of a result line ("TAG" padded to 20 characters, the value from column 25)
// and the rule that matches a line's tag, shared by the result list and processing.
#pragma once

#include <cstddef>
#include <string_view>

namespace qrvTablewright {

constexpr std::size_t kTagLength = 20;
constexpr std::size_t kValueStart = 24;  // 0-based start of the value

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Whether the line's tag (its first 20 characters, trimmed) equals key (trimmed, not
// empty) ignoring ASCII case.
bool TagIs(std::string_view line, std::string_view key);

}  // namespace qrvTablewright
