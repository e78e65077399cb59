// An in-memory File for the BLOB-file tests and fuzz target: the bytes are visible to
// the test, and it can be told to fail writes after a number of bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/env.h"
#include "engine/errors.h"

namespace engine::testing_util {

class MemFile : public File {
 public:
  static std::unique_ptr<MemFile> Make(std::vector<uint8_t> bytes = {}) {
    auto f = std::make_unique<MemFile>();
    f->bytes_ = std::move(bytes);
    return f;
  }
  // The file's bytes, shared with the test after the file is handed over.
  std::vector<uint8_t>& bytes() { return bytes_; }

  uint64_t Size() override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    const size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  void WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (offset + data.size() > bytes_.size()) bytes_.resize(offset + data.size(), 0);
    std::memcpy(bytes_.data() + offset, data.data(), data.size());
  }
  void Truncate(uint64_t size) override { bytes_.resize(size, 0); }
  void Sync() override {}
  const std::string& Path() const override { return path_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string path_ = "TEST.MB";
};

}  // namespace engine::testing_util
