// Files of a test's scratch directory as bytes: one file, or every file of a directory
// by name (two snapshots compare equal when nothing in it changed, byte for byte).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace twtest {

// The bytes of a file; "" when it cannot be read.
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::map<std::string, std::string> DirFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = FileBytes(e.path().string());
  return out;
}

}  // namespace twtest
