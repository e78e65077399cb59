// The item loop of the statement analysis, for tests, the fuzz target and the benchmark:
// an item grows comma by comma until it matches; the rest after the last matched item is
// the last item. Try(first, last) is called with the trimmed bounds of each candidate and
// returns whether it matched. Returns whether the last item matched.
#pragma once

#include <cstddef>
#include <string>

namespace qrvTest {

template <class TryItem>
bool ForEachItemTry(const std::string& list, TryItem Try) {
  auto trimmed = [&](std::size_t first, std::size_t last) {
    while (first < last && static_cast<unsigned char>(list[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(list[last - 1]) <= ' ') --last;
    return Try(first, last);
  };
  std::size_t start = 0;
  std::size_t comma = list.find(',');
  while (comma != std::string::npos) {
    if (trimmed(start, comma)) {
      start = comma + 1;
      comma = list.find(',', start);
    } else {
      comma = list.find(',', comma + 1);
    }
  }
  return trimmed(start, list.size());
}

}  // namespace qrvTest
