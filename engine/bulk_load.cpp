// Database::BulkLoad: the rules of an insert for each record, an external merge sort by
// key, and the family written in key order beside the table, switched in by one
// transaction of the journal.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "engine/engine_messages.h"
#include "engine/format/names.h"
#include "engine/format/sort_order.h"
#include "engine/table_internal.h"
#include "engine/write_path_internal.h"

namespace engine {

namespace {

// A scratch file of fixed-size entries, unlinked as soon as it exists: its space goes
// back when it is closed, however the process ends.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& dir) {
    std::string path = (dir.empty() ? ScratchDir() : dir) + "/tw_bulk_XXXXXX";
    int fd = mkstemp(path.data());
    path_ = path;
    if (fd < 0) Fail(errno);
    unlink(path.c_str());
    f_ = fdopen(fd, "w+b");
    if (!f_) {
      const int err = errno;
      close(fd);
      Fail(err);
    }
    std::setvbuf(f_, nullptr, _IOFBF, BulkLoadOptions::kMergeBuffer);
  }
  ~ScratchFile() {
    if (f_) std::fclose(f_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void Write(const uint8_t* p, size_t n) {
    if (std::fwrite(p, 1, n, f_) != n) Fail(errno);
  }
  void Rewind() {
    if (std::fflush(f_) != 0 || std::fseek(f_, 0, SEEK_SET) != 0) Fail(errno);
  }
  // False at the end of the file.
  bool Read(uint8_t* p, size_t n) {
    size_t got = std::fread(p, 1, n, f_);
    if (got == n) return true;
    if (std::ferror(f_)) throw EngineError(ErrorCode::kReadError, {}, {}, path_).WithDetail(messages::SystemReason(errno));
    return false;
  }

 private:
  static std::string ScratchDir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
  }
  [[noreturn]] void Fail(int err) {
    throw EngineError(ErrorCode::kWriteError, {}, {}, path_).WithDetail(messages::SystemReason(err ? err : EIO));
  }
  std::FILE* f_ = nullptr;
  std::string path_;
};

// Sorts fixed-size entries with at most `budget` bytes of them in memory: full buffers
// are sorted and written out as runs, which Next() merges; every kMaxRuns runs are
// merged into one as they come.
class ExternalSort {
 public:
  using Less = std::function<bool(const uint8_t*, const uint8_t*)>;
  // key: the entries' leading key, whose first bytes give each entry a number in its
  // order, so that most comparisons of the in-memory sort look at no entry.
  ExternalSort(size_t entrySize, size_t budget, std::string dir, const KeySpec& key, Less less)
      : size_(entrySize),
        budget_(std::max(budget, (entrySize + sizeof(Slot)) * 16)),
        dir_(std::move(dir)),
        parts_(key.parts),
        less_(std::move(less)) {}

  void Add(const uint8_t* e) {
    order_.push_back({Prefix(e), buf_.size()});
    buf_.insert(buf_.end(), e, e + size_);
    if (buf_.size() + order_.size() * sizeof(Slot) + size_ > budget_) Spill();
  }
  void Add(const std::vector<uint8_t>& e) { Add(e.data()); }

  // The entries in order, one by one; the pointer stays valid until the next call.
  bool Next(const uint8_t** e) {
    if (!started_) Start();
    if (runs_.empty()) {
      if (at_ >= order_.size()) return false;
      *e = buf_.data() + order_[at_++].at;
      return true;
    }
    return NextMerged(e);
  }

 private:
  struct Run {
    std::unique_ptr<ScratchFile> file;
    std::vector<uint8_t> head;
  };
  struct Slot {
    uint64_t prefix;
    size_t at;
  };
  // The key's leading 8 bytes, parts one after the other as Compare orders them
  // (case-insensitive ones upper-cased, descending ones inverted), as a number; equal
  // numbers leave the order to the whole comparison.
  uint64_t Prefix(const uint8_t* e) const {
    uint64_t u = 0;
    int n = 0;
    for (const KeyPart& k : parts_) {
      for (int j = 0; j < k.bytes && n < 8; ++j, ++n) {
        uint8_t b = e[k.offset + j];
        if (k.caseInsensitive) b = format::CaseInsensitiveKeyByte(b);
        u = u << 8 | uint8_t(k.descending ? ~b : b);
      }
      if (n == 8) break;
    }
    return n == 0 ? 0 : n < 8 ? u << 8 * (8 - n) : u;
  }
  void SortBuffer() {
    std::sort(order_.begin(), order_.end(), [this](const Slot& a, const Slot& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return less_(buf_.data() + a.at, buf_.data() + b.at);
    });
  }
  void Spill() {
    SortBuffer();
    Run run{std::make_unique<ScratchFile>(dir_), std::vector<uint8_t>(size_)};
    for (const Slot& slot : order_) run.file->Write(buf_.data() + slot.at, size_);
    runs_.push_back(std::move(run));
    buf_.clear();
    order_.clear();
    if (runs_.size() < BulkLoadOptions::kMaxRuns) return;
    // So many runs merge into one, so that the merge's buffers stay bounded too.
    StartMerge();
    Run merged{std::make_unique<ScratchFile>(dir_), std::vector<uint8_t>(size_)};
    for (const uint8_t* e; NextMerged(&e);) merged.file->Write(e, size_);
    runs_.clear();
    runs_.push_back(std::move(merged));
  }
  // Reads every run from its start, its first entry in the heap.
  void StartMerge() {
    out_.resize(size_);
    auto greater = [this](size_t a, size_t b) { return less_(runs_[b].head.data(), runs_[a].head.data()); };
    heap_ = std::priority_queue<size_t, std::vector<size_t>, std::function<bool(size_t, size_t)>>(greater);
    for (size_t r = 0; r < runs_.size(); ++r) {
      runs_[r].file->Rewind();
      if (runs_[r].file->Read(runs_[r].head.data(), size_)) heap_.push(r);
    }
  }
  bool NextMerged(const uint8_t** e) {
    if (heap_.empty()) return false;
    size_t r = heap_.top();
    heap_.pop();
    std::memcpy(out_.data(), runs_[r].head.data(), size_);
    if (runs_[r].file->Read(runs_[r].head.data(), size_)) heap_.push(r);
    *e = out_.data();
    return true;
  }
  void Start() {
    started_ = true;
    if (runs_.empty()) {
      SortBuffer();
      return;
    }
    if (!buf_.empty()) Spill();
    buf_.shrink_to_fit();
    order_.shrink_to_fit();
    StartMerge();
  }

  size_t size_, budget_;
  std::string dir_;
  std::vector<KeyPart> parts_;
  Less less_;
  std::vector<uint8_t> buf_;
  std::vector<Slot> order_;
  size_t at_ = 0;
  bool started_ = false;
  std::vector<Run> runs_;
  std::priority_queue<size_t, std::vector<size_t>, std::function<bool(size_t, size_t)>> heap_;
  std::vector<uint8_t> out_;
};

// Entries that carry their record's number (8 bytes) after `bytes` bytes of record or
// index entry.
uint64_t NumberOf(const uint8_t* e, size_t bytes) {
  uint64_t n;
  std::memcpy(&n, e + bytes, 8);
  return n;
}
std::vector<uint8_t> Numbered(std::vector<uint8_t> bytes, uint64_t n) {
  size_t at = bytes.size();
  bytes.resize(at + 8);
  std::memcpy(bytes.data() + at, &n, 8);
  return bytes;
}
// Orders numbered entries by the first `parts` parts of `key`, then by the number: of
// equal keys the first in the input comes first.
ExternalSort::Less ByKeyThenNumber(const KeySpec& key, size_t parts, size_t bytes) {
  return [&key, parts, bytes](const uint8_t* a, const uint8_t* b) {
    int c = key.Compare(a, b, parts);
    return c != 0 ? c < 0 : NumberOf(a, bytes) < NumberOf(b, bytes);
  };
}

}  // namespace

BulkLoadResult Database::BulkLoad(std::string_view name, const RecordSource& next, const BulkLoadOptions& options) {
  std::unique_ptr<Table> t = OpenTable(name, ShareMode::kExclusive);
  TableImpl& ti = *t->impl_;
  if (t->RecordCount() != 0)
    throw EngineError(ErrorCode::kInvalidParam, ti.desc_.name).WithDetail(messages::BulkLoadNotEmpty(t->RecordCount()));
  ti.CheckInsertable(Record(ti.desc_.fields.size()));
  const FamilyFiles fam = ti.family_;
  TableDesc desc = t->Descriptor();
  desc.name = fam.base;

  BulkLoadResult result;
  auto refuse = [&](uint64_t n, const EngineError& e) {
    ++result.refused;
    if (options.onRefused) options.onRefused(n, e);
  };
  auto progress = [&] {
    if (options.onProgress) options.onProgress(result.read);
  };

  Transaction tx(*journal_);  // a crash leaves the empty table or the loaded one
  const std::string temp = WriteTempFamily(fam, desc, true);
  try {
    std::unique_ptr<Table> dst = OpenTable(temp, ShareMode::kExclusive);
    TableImpl& di = *dst->impl_;
    di.dbFile_->header().autoInc = ti.dbFile_->header().autoInc;
    di.dbFile_->MarkHeaderDirty();
    const size_t rs = size_t(di.layout_.recordSize);
    const bool keyed = di.primary_ != nullptr;
    std::vector<Secondary*> all, unique;
    for (auto& s : di.secondaries_) {
      all.push_back(s.get());
      if (s->desc.unique) unique.push_back(s.get());
    }

    // Places accepted records in order: full data blocks, and an entry for each index.
    HeapFile data(di.dbFile_.get());
    std::vector<std::unique_ptr<ExternalSort>> entries;
    for (Secondary* s : all) {
      const KeySpec& k = s->file->key();
      entries.push_back(std::make_unique<ExternalSort>(
          size_t(s->xLayout.recordSize), options.sortBytes / all.size(), options.scratchDir, k,
          [&k](const uint8_t* a, const uint8_t* b) { return k.Compare(a, b) < 0; }));
    }
    auto place = [&](const uint8_t* record) {
      HeapFile::Pos p = data.Append(record);
      for (size_t i = 0; i < all.size(); ++i) entries[i]->Add(di.XRecord(*all[i], record, p.block));
      ++result.loaded;
    };

    // Every record through the rules of an insert, checked on the table itself.
    std::unique_ptr<ExternalSort> byKey;
    if (keyed)
      byKey = std::make_unique<ExternalSort>(rs + 8, options.sortBytes, options.scratchDir, di.primary_->key(),
                                             ByKeyThenNumber(di.primary_->key(), di.primary_->key().parts.size(), rs));
    {
      TableWrite write(*t);
      Record r;
      while (true) {
        r.clear();
        if (!next(r)) break;
        const uint64_t n = ++result.read;
        if (options.progressEvery && n % options.progressEvery == 0) progress();
        std::vector<uint8_t> bytes;
        const uint32_t savedAutoinc = di.dbFile_->header().autoInc;
        try {
          ti.CheckInsertable(r);
          write.CheckInsert(r);
          di.FillAutoinc(r);
          bytes = di.EncodeRecord(r, !di.hasBlobs_);
        } catch (const EngineError& e) {
          di.dbFile_->header().autoInc = savedAutoinc;
          refuse(n, e);
          continue;
        }
        if (di.hasBlobs_) bytes = di.EncodeRecord(r, true);
        if (keyed)
          byKey->Add(Numbered(std::move(bytes), n));
        else
          place(bytes.data());
      }
    }
    progress();

    if (keyed) {
      const KeySpec& pk = di.primary_->key();
      const uint8_t* e;
      if (unique.empty()) {
        // Of records with equal keys the first in the input is kept.
        std::vector<uint8_t> last;
        while (byKey->Next(&e)) {
          if (!last.empty() && pk.Compare(last.data(), e) == 0) {
            di.FreeBlobs(e, nullptr);
            refuse(NumberOf(e, rs), EngineError(ErrorCode::kKeyViol, ti.desc_.name));
            continue;
          }
          last.assign(e, e + rs);
          place(e);
        }
      } else {
        // Records that share a primary key or a unique value with another are decided as
        // inserts one by one would: in input order, each kept unless a kept one holds
        // one of its keys. Meanwhile every record waits in a scratch file, in key order.
        std::map<uint64_t, std::vector<uint32_t>> shared;  // record -> its groups
        std::vector<int> groupIndex;  // -1: the primary key; else the position in `unique`
        // Numbers equal keys in a sorted stream: the first two of a group open it.
        struct Grouper {
          std::vector<uint8_t> prev;
          uint64_t prevNumber = 0;
          bool open = false;
        };
        auto group = [&](Grouper& g, const KeySpec& key, size_t parts, size_t bytes, int index, const uint8_t* e) {
          const uint64_t n = NumberOf(e, bytes);
          if (!g.prev.empty() && key.Compare(g.prev.data(), e, parts) == 0) {
            if (!g.open) {
              g.open = true;
              groupIndex.push_back(index);
              shared[g.prevNumber].push_back(uint32_t(groupIndex.size() - 1));
            }
            shared[n].push_back(uint32_t(groupIndex.size() - 1));
            return;
          }
          g.prev.assign(e, e + bytes);
          g.prevNumber = n;
          g.open = false;
        };
        ScratchFile waiting(options.scratchDir);
        std::vector<std::unique_ptr<ExternalSort>> values;
        for (Secondary* s : unique)
          values.push_back(std::make_unique<ExternalSort>(
              size_t(s->xLayout.recordSize) + 8, options.sortBytes / unique.size(), options.scratchDir, s->file->key(),
              ByKeyThenNumber(s->file->key(), size_t(s->indexFields), size_t(s->xLayout.recordSize))));
        Grouper byPrimary;
        while (byKey->Next(&e)) {
          group(byPrimary, pk, pk.parts.size(), rs, -1, e);
          waiting.Write(e, rs + 8);
          for (size_t i = 0; i < unique.size(); ++i)
            values[i]->Add(Numbered(di.XRecord(*unique[i], e, 0), NumberOf(e, rs)));
        }
        byKey.reset();
        for (size_t i = 0; i < unique.size(); ++i) {
          const Secondary& s = *unique[i];
          Grouper g;
          while (values[i]->Next(&e))
            group(g, s.file->key(), size_t(s.indexFields), size_t(s.xLayout.recordSize), int(i), e);
          values[i].reset();
        }
        // As Insert checks them: the primary key first, then the unique indexes in order.
        std::vector<bool> taken(groupIndex.size());
        std::unordered_set<uint64_t> refused;
        for (const auto& [n, groups] : shared) {
          int by = INT_MAX;
          for (uint32_t g : groups)
            if (taken[g]) by = std::min(by, groupIndex[g]);
          if (by == INT_MAX) {
            for (uint32_t g : groups) taken[g] = true;
            continue;
          }
          refused.insert(n);
          EngineError error(ErrorCode::kKeyViol, ti.desc_.name);
          refuse(n, by < 0 ? error : error.WithDetail(messages::IndexContext(unique[size_t(by)]->desc.name)));
        }
        shared.clear();
        waiting.Rewind();
        std::vector<uint8_t> rec(rs + 8);
        while (waiting.Read(rec.data(), rs + 8)) {
          if (refused.count(NumberOf(rec.data(), rs)))
            di.FreeBlobs(rec.data(), nullptr);
          else
            place(rec.data());
        }
      }
    }

    // The indexes, bottom up: each .X filled in its order, then every tree over its blocks.
    for (size_t i = 0; i < all.size(); ++i) {
      HeapFile x(all[i]->x.get());
      const uint8_t* e;
      while (entries[i]->Next(&e)) x.Append(e);
      entries[i].reset();
      all[i]->file->RebuildIndex();
    }
    if (keyed) di.primary_->RebuildIndex();
    dst->Flush();
  } catch (const EngineError& e) {
    // The family being built is the table's to the caller ("Table is full." of the load).
    if (!format::SameName(e.table(), temp) && e.file().rfind(temp, 0) != 0) throw;
    std::string file = e.file();
    if (file.rfind(temp, 0) == 0) file = fam.base + file.substr(temp.size());
    EngineError renamed(e.code(), format::SameName(e.table(), temp) ? ti.desc_.name : e.table(), e.field(), file);
    if (!e.detail().empty()) renamed.WithDetail(e.detail());
    throw renamed;
  }
  t.reset();
  SwitchFamily(fam, temp);
  tx.Commit();
  return result;
}

}  // namespace engine
