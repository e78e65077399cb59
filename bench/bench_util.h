// Helpers shared by the benchmarks: sizes from the environment, resident memory, scratch
// directories.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace bench {

// A positive count from the environment variable `name`, or `fallback` when unset.
inline int EnvCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

// A size line of /proc/self/status ("VmHWM:", "VmRSS:") in MB; 0 when absent.
inline double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::char_traits<char>::length(key)) / 1024.0;
  return 0;
}

// Peak resident memory since the last ResetPeak, and the resident memory now, in MB.
inline double PeakMb() { return StatusMb("VmHWM:"); }
inline double RssMb() { return StatusMb("VmRSS:"); }
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The keys 1..n in a random order of the seed's, and the generator after the shuffle
// (it goes on to make the rows' other values).
inline std::vector<int32_t> ShuffledKeys(int n, std::mt19937& rng) {
  std::vector<int32_t> keys(static_cast<size_t>(n));
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// An empty directory <tmp>/<prefix>_<pid>_<tag>, made anew.
inline std::string FreshDir(const std::string& prefix, const char* tag) {
  std::string dir = (std::filesystem::temp_directory_path() /
                     (prefix + "_" + std::to_string(::getpid()) + "_" + tag)).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace bench
