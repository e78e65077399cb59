/*
 * Decodes a table's data file and its index files from their raw bytes and collects contradictions
 * within and between them as lines of text. CheckFamily first walks the block chain of the .DB,
 * then holds each tree of index blocks against the chain of the file it indexes, and looks up the
 * entries of secondary indexes in a map of the table's records. Load has to succeed before a block
 * of a file is touched, because it proves that the bytes behind the block numbers exist. Findings
 * go into one shared vector, and an empty one means that none of the checks failed.
 */
#include "checker.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace engine::testing {

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian. An offset past the end gives 0, which the chain walks take as the end of a list.
uint16_t U16(const Bytes& b, size_t o) { return o + 2 <= b.size() ? uint16_t(b[o] | (b[o + 1] << 8)) : 0; }
uint32_t U32(const Bytes& b, size_t o) { return o + 4 <= b.size() ? uint32_t(U16(b, o)) | (uint32_t(U16(b, o + 2)) << 16) : 0; }
// Big-endian with the top bit flipped, so that stored bytes sort like signed numbers: 80 05 is 5.
// There is no bounds check here; callers pass pointers into blocks already known to lie in the
// file.
uint16_t Mbe16(const uint8_t* p) { return uint16_t(((p[0] << 8) | p[1]) ^ 0x8000); }

// A file that cannot be opened gives no bytes, which Load then reports as shorter than a header.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One key field as a byte range within a record, with the way it is compared.
struct Part {
  int offset, bytes;
  bool alpha, ci, desc;
};

// A whole file in memory with its header decoded. Block numbers start at 1, since 0 means no
// block: with a header and blocks of 2048 bytes, block 3 starts at 2048 + 2 * 2048 = 6144.
struct File {
  std::string name;
  Bytes b;
  int recordSize = 0, headerSize = 0, blockSize = 0, fileType = 0, keyFields = 0, numFields = 0;
  uint32_t numRecords = 0;
  int blocksInUse = 0, fileBlocks = 0, first = 0, last = 0, root = 0, levels = 0, freeHead = 0;
  std::vector<std::pair<int, int>> fields;  // type, size
  std::vector<uint16_t> fieldNumbers;
  int flags = 0;

  const uint8_t* Block(int n) const { return b.data() + headerSize + size_t(n - 1) * blockSize; }
  // The block stores the offset of its last record from its first, not a count. With records of 50
  // bytes, 100 means three records and -50 means none, so the word must be read as signed.
  int Records(int n) const {
    int16_t add = int16_t(U16(b, headerSize + size_t(n - 1) * blockSize + 4));
    return add / recordSize + 1;
  }
  int Next(int n) const { return U16(b, headerSize + size_t(n - 1) * blockSize); }
  int Prev(int n) const { return U16(b, headerSize + size_t(n - 1) * blockSize + 2); }
};

// Returns false only if the file is too short to be walked; a header word that merely disagrees is
// reported and the checks go on. Callers pass names as false for .PX and .Y files, whose headers
// are then read without the field-number array.
bool Load(const std::string& path, bool names, File* f, std::vector<std::string>* out) {
  f->name = std::filesystem::path(path).filename();
  f->b = ReadAll(path);
  const Bytes& b = f->b;
  if (b.size() < 0x58) {
    out->push_back(f->name + ": shorter than a header");
    return false;
  }
  f->recordSize = U16(b, 0);
  f->headerSize = U16(b, 2);
  f->fileType = b[4];
  f->blockSize = b[5] * 1024;
  f->numRecords = U32(b, 6);
  f->blocksInUse = U16(b, 0x0A);
  f->fileBlocks = U16(b, 0x0C);
  f->first = U16(b, 0x0E);
  f->last = U16(b, 0x10);
  f->root = U16(b, 0x1E);
  f->levels = b[0x20];
  f->numFields = U16(b, 0x21);
  f->keyFields = U16(b, 0x23);
  f->freeHead = U16(b, 0x4D);
  f->flags = b[0x55];
  // The longer header moves the field descriptors from 0x58 to 0x78 and adds an array of field
  // numbers, whose place depends on the word at 0x66.
  bool ext = names && b[0x39] >= 5;
  size_t off = ext ? 0x78 : 0x58;
  for (int i = 0; i < f->numFields; ++i) f->fields.push_back({b[off + 2 * i], b[off + 2 * i + 1]});
  if (ext) {
    size_t fn = 0x58 + U16(b, 0x66);
    for (int i = 0; i < f->numFields; ++i) f->fieldNumbers.push_back(U16(b, fn + 2 * i));
  }
  // This is what makes Block() valid for 1 to fileBlocks. A longer file is accepted.
  size_t need = size_t(f->headerSize) + size_t(f->fileBlocks) * f->blockSize;
  if (b.size() < need) {
    out->push_back(f->name + ": file shorter than header + blocks");
    return false;
  }
  if (U16(b, 0x3A) != f->fileBlocks) out->push_back(f->name + ": 0x3A differs from the block count");
  return true;
}

// A field of type 0x17 takes 17 bytes whatever its size byte says; using that byte would shift the
// offset of every field after it.
int FieldBytes(std::pair<int, int> f) { return f.first == 0x17 ? 17 : f.second; }

// Compares the stored bytes as unsigned values, field by field. The first field that differs
// decides, and a descending field reverses only its own result. Returns 0 if all the parts are
// equal.
int Compare(const std::vector<Part>& parts, const uint8_t* a, const uint8_t* b) {
  for (const Part& p : parts) {
    int c = 0;
    for (int i = 0; i < p.bytes && c == 0; ++i) {
      int x = a[p.offset + i], y = b[p.offset + i];
      if (p.ci) {
        x = std::toupper(x);
        y = std::toupper(y);
      }
      c = x < y ? -1 : x > y ? 1 : 0;
    }
    if (c) return p.desc ? -c : c;
  }
  return 0;
}

// An entry of the lowest tree level: the first key of a data block, the block's number and its
// record count.
struct LeafEntry {
  Bytes key;
  int block, count;
};

// Walks the data chain and free list of a table-like file; returns the blocks in
// chain order.
std::vector<int> CheckChain(const File& f, const std::vector<Part>& key, std::vector<std::string>* out) {
  std::vector<int> chain;
  // Shared by the chain and the free list, so a block on both is found, and a loop in either ends
  // the walk.
  std::set<int> seen;
  // Each block starts with 6 bytes of links and offset. A 2048-byte block holds 2042 / 44 = 46
  // records of 44 bytes.
  int cap = (f.blockSize - 6) / f.recordSize;
  uint32_t total = 0;
  int prev = 0;
  const uint8_t* last = nullptr;
  for (int n = f.first; n != 0; n = f.Next(n)) {
    if (n > f.fileBlocks || !seen.insert(n).second) {
      out->push_back(f.name + ": chain loops or leaves the file at block " + std::to_string(n));
      // The totals below would mean nothing for a broken chain; the caller gets the blocks reached
      // so far.
      return chain;
    }
    if (f.Prev(n) != prev) out->push_back(f.name + ": block " + std::to_string(n) + " has a wrong previous link");
    int r = f.Records(n);
    if (r < 1 || r > cap) out->push_back(f.name + ": block " + std::to_string(n) + " holds " + std::to_string(r) + " records");
    for (int i = 0; i < r && !key.empty(); ++i) {
      const uint8_t* rec = f.Block(n) + 6 + size_t(i) * f.recordSize;
      // The previous record may be in the block before, so order is checked across block borders
      // too. Equal keys count as broken order.
      if (last && Compare(key, last, rec) >= 0)
        out->push_back(f.name + ": key order broken in block " + std::to_string(n));
      last = rec;
    }
    // A damaged block can give a negative count, which would wrap the unsigned total.
    total += uint32_t(std::max(r, 0));
    chain.push_back(n);
    prev = n;
  }
  // For an empty chain prev is still 0, so the header must name 0 as its last block.
  if (prev != f.last) out->push_back(f.name + ": last block in the header is not the chain's end");
  if (int(chain.size()) != f.blocksInUse) out->push_back(f.name + ": blocks in use differ from the chain");
  if (total != f.numRecords) out->push_back(f.name + ": record count " + std::to_string(f.numRecords) + " but chain holds " + std::to_string(total));
  int freeCount = 0;
  for (int n = f.freeHead; n != 0; n = f.Next(n)) {
    if (n > f.fileBlocks || !seen.insert(n).second) {
      out->push_back(f.name + ": free list loops or overlaps the chain");
      break;
    }
    ++freeCount;
  }
  // Finds lost blocks: with 10 in the file, 8 in the chain and 1 free, one is unaccounted for.
  if (int(chain.size()) + freeCount != f.fileBlocks) out->push_back(f.name + ": blocks neither in the chain nor free");
  return chain;
}

// Checks a .PX/.Y tree against the data file's chain.
void CheckTree(const File& ix, const File& data, const std::vector<int>& chain, const std::vector<Part>& key,
               std::vector<std::string>* out) {
  // An entry is the key followed by three 16-bit values: child block, record count and a zero.
  int keyLen = ix.recordSize - 6;
  if (chain.empty()) {
    if (ix.levels != 0 || ix.numRecords != 0) out->push_back(ix.name + ": entries for an empty table");
    return;
  }
  int cap = (ix.blockSize - 6) / ix.recordSize;
  uint32_t entries = 0;
  std::vector<LeafEntry> leaves;
  std::set<int> used;
  // Returns (first key, count) of the subtree at block n, level l (1 = leaf).
  std::function<std::pair<Bytes, int>(int, int)> walk = [&](int n, int l) -> std::pair<Bytes, int> {
    // A block may be reached only once. The empty key returned here usually makes the parent
    // report a mismatch as well, so one bad pointer can give several lines.
    if (n < 1 || n > ix.fileBlocks || !used.insert(n).second) {
      out->push_back(ix.name + ": tree points to block " + std::to_string(n) + " twice or outside");
      return {{}, 0};
    }
    int r = ix.Records(n);
    // An index block may hold one entry fewer than would fit.
    if (r < 1 || r > cap - 1) out->push_back(ix.name + ": index block " + std::to_string(n) + " holds " + std::to_string(r));
    entries += uint32_t(std::max(r, 0));
    int sum = 0;
    Bytes first;
    for (int i = 0; i < r; ++i) {
      const uint8_t* e = ix.Block(n) + 6 + size_t(i) * ix.recordSize;
      int child = Mbe16(e + keyLen), count = Mbe16(e + keyLen + 2);
      if (Mbe16(e + keyLen + 4) != 0) out->push_back(ix.name + ": entry tail not zero");
      if (i == 0) first.assign(e, e + keyLen);
      if (l == 1) {
        // The walk goes from left to right, so the leaves are gathered in key order and can be
        // matched one by one with the data chain.
        leaves.push_back({Bytes(e, e + keyLen), child, count});
      } else {
        auto [k, c] = walk(child, l - 1);
        if (k != Bytes(e, e + keyLen)) out->push_back(ix.name + ": entry key differs from its child's first key");
        // Counts are kept in 16 bits, so sums are compared modulo 65,536: a subtree of 70,000
        // records is stored as 4464.
        if ((c & 0xFFFF) != count) out->push_back(ix.name + ": entry count differs from its child's sum");
      }
      sum += count;
    }
    return {first, sum & 0xFFFF};
  };
  if (ix.levels < 1) {
    out->push_back(ix.name + ": no levels for a non-empty table");
    return;
  }
  walk(ix.root, ix.levels);
  // The header counts the entries of all levels, not just the leaves.
  if (entries != ix.numRecords) out->push_back(ix.name + ": header entry count " + std::to_string(ix.numRecords) + " but tree holds " + std::to_string(entries));
  if (int(used.size()) != ix.blocksInUse) out->push_back(ix.name + ": blocks in use differ from the tree");
  // The loop below indexes leaves by chain position, so the sizes must agree first.
  if (leaves.size() != chain.size()) {
    out->push_back(ix.name + ": " + std::to_string(leaves.size()) + " leaf entries for " + std::to_string(chain.size()) + " data blocks");
    return;
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    const LeafEntry& e = leaves[i];
    if (e.block != chain[i]) {
      out->push_back(ix.name + ": leaf entries out of chain order");
      // One missing or swapped entry would make the later ones look wrong too, so only the first
      // is reported.
      return;
    }
    if (e.count != data.Records(chain[i])) out->push_back(ix.name + ": leaf count wrong for block " + std::to_string(chain[i]));
    const uint8_t* firstRec = data.Block(chain[i]) + 6;
    if (std::memcmp(e.key.data(), firstRec, keyLen) != 0) out->push_back(ix.name + ": leaf key is not the block's first key");
  }
  (void)key;
}

// Takes the first nkey fields as key parts laid end to end. The case and direction flags hold for
// the first flagged fields only: in a descending index on a 20-byte field with a 4-byte primary
// key, bytes 0 to 19 sort downwards and bytes 20 to 23 upwards.
std::vector<Part> KeyParts(const File& f, int nkey, int flagged, bool ci, bool desc) {
  std::vector<Part> parts;
  int off = 0;
  for (int i = 0; i < nkey; ++i) {
    bool alpha = f.fields[i].first == 0x01;
    parts.push_back({off, FieldBytes(f.fields[i]), alpha, alpha && ci && i < flagged, desc && i < flagged});
    off += FieldBytes(f.fields[i]);
  }
  return parts;
}

// Ignores case, so the files are found under upper- or lower-case names. Returns an empty string
// if there is none.
std::string FindFile(const std::string& dir, const std::string& base, const std::string& ext) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename();
    std::string want = base + "." + ext;
    if (n.size() == want.size() &&
        std::equal(n.begin(), n.end(), want.begin(), [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
      return e.path();
  }
  return {};
}

}  // namespace

std::vector<std::string> CheckFamily(const std::string& dir, const std::string& base) {
  std::vector<std::string> out;
  File db;
  std::string dbPath = FindFile(dir, base, "DB");
  if (dbPath.empty() || !Load(dbPath, true, &db, &out)) {
    out.push_back("no readable .DB");
    return out;
  }
  // No field is flagged, so the primary key is compared ascending and with case.
  std::vector<Part> key = KeyParts(db, db.keyFields, 0, false, false);
  std::vector<int> chain = CheckChain(db, key, &out);
  // Where each record lives, by primary key, for the secondary indexes' hints.
  int keyLen = 0;
  for (int i = 0; i < db.keyFields; ++i) keyLen += FieldBytes(db.fields[i]);
  std::map<Bytes, int> blockOf;
  // Points into db.b, which must stay unchanged while the indexes are checked.
  std::map<Bytes, const uint8_t*> recordOf;
  for (int n : chain)
    for (int i = 0; i < db.Records(n); ++i) {
      const uint8_t* r = db.Block(n) + 6 + size_t(i) * db.recordSize;
      blockOf[Bytes(r, r + keyLen)] = n;
      recordOf[Bytes(r, r + keyLen)] = r;
    }
  std::vector<int> fieldOffset;
  for (int i = 0, off = 0; i < db.numFields; ++i) {
    fieldOffset.push_back(off);
    off += FieldBytes(db.fields[i]);
  }
  if (db.keyFields > 0) {
    File px;
    std::string pxPath = FindFile(dir, base, "PX");
    if (pxPath.empty() || !Load(pxPath, false, &px, &out)) {
      out.push_back("no readable .PX");
    } else {
      CheckTree(px, db, chain, key, &out);
      if (px.b[0x2C] != db.b[0x2D]) out.push_back(px.name + ": stamp 0x2C differs from the .DB's 0x2D");
      std::vector<int> pxChain;
      File pxAsData = px;
      // The index's own blocks are linked in a chain as well, across all levels. The key is left
      // empty because an inner entry repeats its child's first key, so the chain as a whole need
      // not ascend.
      CheckChain(pxAsData, {}, &out);
    }
  }
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename();
    size_t dot = n.rfind('.');
    if (dot == std::string::npos || dot != base.size()) continue;
    std::string stem = n.substr(0, dot), ext = n.substr(dot + 1);
    if (!std::equal(stem.begin(), stem.end(), base.begin(), [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
      continue;
    for (char& c : ext) c = char(std::toupper(c));
    if (ext.size() != 3 || ext[0] != 'X') continue;
    File x, y;
    if (!Load(e.path(), true, &x, &out)) continue;
    // The partner has the same last two characters: .X06 goes with .Y06.
    std::string yPath = FindFile(dir, base, "Y" + ext.substr(1));
    if (yPath.empty() || !Load(yPath, false, &y, &out)) {
      out.push_back(x.name + ": no readable partner .Y");
      continue;
    }
    bool maintained = x.fileType == 5 || x.fileType == 8;
    // Other types need only be readable and have a partner; their entries are not compared with
    // the table.
    if (!maintained) continue;
    // An entry's key is the index fields followed by the table's primary key: 3 key fields in the
    // index and 1 in the table leave 2 index fields. A 2-byte block hint follows them.
    int m = x.keyFields - db.keyFields;
    std::vector<Part> xkey = KeyParts(x, x.keyFields, m, x.flags & 0x01, x.flags & 0x10);
    std::vector<int> xchain = CheckChain(x, xkey, &out);
    CheckTree(y, x, xchain, xkey, &out);
    if (x.numRecords != db.numRecords) out.push_back(x.name + ": entry count differs from the table's");
    if (x.b[0x2E] != db.b[0x2E]) out.push_back(x.name + ": stamp 0x2E differs from the .DB's");
    if (y.b[0x2C] != x.b[0x2D]) out.push_back(y.name + ": stamp 0x2C differs from its .X's 0x2D");
    int indexBytes = 0;
    for (int i = 0; i < m; ++i) indexBytes += FieldBytes(x.fields[i]);
    bool wrongValue = false;  // reported once per index
    for (int n : xchain)
      for (int i = 0; i < x.Records(n); ++i) {
        const uint8_t* r = x.Block(n) + 6 + size_t(i) * x.recordSize;
        Bytes pk(r + indexBytes, r + indexBytes + keyLen);
        auto it = blockOf.find(pk);
        if (it == blockOf.end()) {
          out.push_back(x.name + ": entry for a record that does not exist");
          continue;
        }
        // The index fields must equal the record's own values; the Alpha fields of a
        // case-insensitive index hold them upper-cased.
        // (Files without a field-number array name only their first field, at 0x15.)
        const uint8_t* own = recordOf[pk];
        // The step adds the width of field f before f moves on; the other way round, off would
        // skip by the next field's width.
        for (int f = 0, off = 0; f < m && !wrongValue; off += FieldBytes(x.fields[f]), ++f) {
          // The top bit of a stored field number is masked off.
          int fn = f < int(x.fieldNumbers.size()) ? (x.fieldNumbers[f] & 0x7FFF) : f == 0 ? U16(x.b, 0x15) : 0;
          if (fn == 0 && x.fieldNumbers.empty()) break;
          // Also keeps fn within fieldOffset and db.fields, which are indexed just below.
          if (fn < 1 || fn > db.numFields || db.fields[fn - 1] != x.fields[f]) {
            out.push_back(x.name + ": index field " + std::to_string(f + 1) + " is no field of the table");
            wrongValue = true;
            break;
          }
          Bytes want(own + fieldOffset[fn - 1], own + fieldOffset[fn - 1] + FieldBytes(x.fields[f]));
          if (xkey[f].ci)
            for (uint8_t& c : want) c = uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
          if (!std::equal(want.begin(), want.end(), r + off)) {
            out.push_back(x.name + ": entry of block " + std::to_string(n) + " holds index field " +
                          std::to_string(f + 1) + (xkey[f].ci ? " not as the record's value upper-cased" : " not as the record's value"));
            wrongValue = true;
          }
        }
        const uint8_t* hint = r + indexBytes + keyLen;
        // The hint must name the block that holds the record now, so a record moved by a block
        // split needs its entry updated too.
        if (Mbe16(hint) != it->second) out.push_back(x.name + ": block hint wrong");
      }
  }
  return out;
}

}  // namespace engine::testing
