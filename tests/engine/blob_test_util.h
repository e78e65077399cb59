// An in-memory File for the BLOB-file tests and fuzz target: the bytes are visible to
// the test, and it can be told to fail writes after a number of bytes. And a checker of
// a plain BLOB file's blocks and free-space list.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/env.h"
#include "engine/errors.h"
#include "engine/format/blob.h"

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

// Walks a plain BLOB file block by block and lists what breaks its invariants: blocks
// tile the file, suballocated entries stay inside their data area without overlapping,
// every free-space entry names a block of its kind with the amount it claims.
inline std::vector<std::string> BlobFileProblems(const std::vector<uint8_t>& mb) {
  std::vector<std::string> problems;
  const format::MbHeader h = format::MbHeader::Decode(mb);
  std::map<uint64_t, std::pair<uint8_t, uint32_t>> blocks;  // offset -> type, amount
  size_t off = 0;
  while (off < mb.size()) {
    const auto head = format::MbBlockHead::Decode({mb.data() + off, mb.size() - off}, off);
    if (head.units == 0 || off + head.units * format::kMbBlockSize > mb.size()) {
      problems.push_back("block at " + std::to_string(off) + " leaves the file");
      break;
    }
    uint32_t amount = head.units;
    if (head.type == 3) {
      const auto sub = format::MbSubBlock::Decode({mb.data() + off, format::kMbBlockSize}, off);
      std::vector<bool> used(256, false);
      for (const auto& e : sub.entries) {
        if (!e.InUse()) continue;
        for (uint32_t c = e.chunkOffset; c < uint32_t(e.chunkOffset) + e.chunks; ++c) {
          if (used[c]) problems.push_back("chunk " + std::to_string(c) + " used twice at " + std::to_string(off));
          used[c] = true;
        }
      }
      amount = sub.FreeChunks();
    } else if (head.type != 0 && head.type != 2 && head.type != 4) {
      problems.push_back("block type " + std::to_string(head.type) + " at " + std::to_string(off));
    }
    blocks[off] = {head.type, amount};
    off += head.units * format::kMbBlockSize;
  }
  for (const format::MbFreeEntry& e : h.freeList) {
    if (!e.Understood()) continue;
    auto it = blocks.find(e.blockOffset);
    const uint8_t want = e.kind == format::MbFreeEntry::kSubBlock ? 3 : 4;
    if (it == blocks.end() || it->second.first != want || it->second.second != e.amount)
      problems.push_back("free-space entry for " + std::to_string(e.blockOffset) + " is stale");
  }
  return problems;
}

}  // namespace engine::testing_util
