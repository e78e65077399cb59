// An independent checker of a table family's invariants, written from the format
// description without the engine's code: block chains and free lists, record counts,
// key order, index trees (keys, children, counts), secondary-index entries and their
// block hints, and the stamps between the files.
#pragma once

#include <string>
#include <vector>

namespace engine::testing {

// Returns the broken invariants of the family `base` in `dir` (empty = sound).
std::vector<std::string> CheckFamily(const std::string& dir, const std::string& base);

}  // namespace engine::testing
