#include "engine/write_path_internal.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/blob_file.h"
#include "engine/integrity.h"
#include "engine/rules.h"
#include "engine/table_internal.h"

namespace engine {

namespace {
// The tables that may hold changed blocks in their caches: those with changes of an
// open batch there, and those in the middle of a change.
struct Owners {
  std::mutex mu;
  std::vector<Table*> holding;
  std::atomic<size_t> holdingCount{0};
};
Owners& TheOwners() {
  static Owners* o = new Owners;  // outlives every table
  return *o;
}
}  // namespace

void Table::Refresh(bool force) {
  TableImpl& t = *impl_;
  Journal& j = *journal_;
  // Its own change is under way, or its changes of an open batch are still in its
  // cache: the cache leads (no one else can write while the journal is held).
  if ((writing_ > 0 || pending_) && !force) return;
  // Stale after a commit of another process or a rollback (generation), or when
  // another table object of this process changed one of the family's files.
  uint64_t generation = j.Generation(), clock = j.Clock();
  bool stale = generation != seenGeneration_;
  // A file's last change is a tick of the clock: none is later than an unmoved clock.
  for (auto it = t.family_.byExt.begin(); !stale && clock != seenClock_ && it != t.family_.byExt.end(); ++it)
    stale = j.LastChange(JoinPath(j.Dir(), it->second)) > seenClock_;
  if (!force && !stale) {
    seenClock_ = clock;
    return;
  }
  t.dbFile_->Reload(format::FileKind::kDb, "DB");
  if (t.pxFile_) t.pxFile_->Reload(format::FileKind::kPx, "PX");
  for (auto& s : t.secondaries_) {
    if (!s->x) continue;  // a non-maintained index is not read
    s->x->Reload(format::FileKind::kX, s->ext.x);
    s->y->Reload(format::FileKind::kY, s->ext.y);
  }
  // The BLOB file's free-space list too: freeing next to a run another writer has
  // since reused would otherwise free its blob as well.
  if (t.blobFile_) t.blobFile_->file().Reload();
  ++t.version_;  // cursors find their entry again by its key
  seenGeneration_ = generation;
  seenClock_ = clock;
}

TableWrite::TableWrite(Table& table) : table_(table), journal_(*table.journal_) {
  journal_.Begin(false);
  try {
    CatchUp(table_, true);
    table_.Refresh();
  } catch (...) {
    journal_.Rollback();
    throw;
  }
  if (++table_.writing_ == 1) Track(table_);
}

TableWrite::~TableWrite() {
  if (done_) return;
  if (--table_.writing_ == 0) Track(table_);
  if (!journal_.InTransaction()) {
    // An inner change failed part-way and undid the whole transaction.
  } else if (!mutating_) {
    // Refused before anything changed: the rest of an open batch stays.
    try {
      journal_.Commit();
      return;
    } catch (...) {
      journal_.Abort();
    }
  } else {
    // Failed part-way: the cache and the files may be half changed; only undoing the
    // whole transaction (a batch too) leaves both as they were.
    journal_.Abort();
  }
  if (table_.writing_ > 0) return;  // the enclosing change of this table rereads it
  table_.handedOver_ = false;
  Reread(table_);
}

void TableWrite::Reread(Table& table) {
  try {
    table.Refresh(true);
  } catch (...) {
    table.seenGeneration_ = 0;
  }
}

void TableWrite::Done() {
  done_ = true;
  if (--table_.writing_ == 0) Track(table_);
  try {
    if (table_.writing_ == 0) {
      // Handed over: another object changed the family under this change, so this
      // cache is behind; nothing of it may wait there for the batch's commit.
      if (journal_.Depth() == 1 || table_.handedOver_) {
        table_.impl_->Flush();
      } else if (!table_.pending_) {
        // Inside a batch the blocks stay in the table's cache until the batch commits.
        Table* t = &table_;
        SetPending(table_, true);
        journal_.Enlist(
            t,
            [t] {
              if (!t->pending_) return;  // written already, for another object
              t->impl_->Flush();
              SetPending(*t, false);
            },
            [t] {
              // The batch was undone under the cache: drop its blocks now, so nothing
              // of the batch is written later.
              SetPending(*t, false);
              Reread(*t);
            });
      }
    }
    journal_.Commit();
  } catch (...) {
    if (journal_.InTransaction()) journal_.Abort();
    table_.handedOver_ = false;
    Reread(table_);
    throw;
  }
  if (table_.writing_ == 0) {
    if (table_.handedOver_) {
      table_.handedOver_ = false;
      table_.seenGeneration_ = 0;  // reread at the next use
    } else {
      table_.seenGeneration_ = journal_.Generation();
      table_.seenClock_ = journal_.Clock();
    }
  }
}

void TableWrite::Failed(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EngineError& e) {
    if (e.code() == ErrorCode::kKeyViol) mutating_ = false;
  } catch (...) {
  }
}

Links* TableWrite::LinksOf() {
  TableImpl& t = *table_.impl_;
  if (!table_.links_) table_.links_ = std::make_unique<Links>(*table_.journal_, t.desc_, t.family_.db);
  return table_.links_->Empty() ? nullptr : table_.links_.get();
}

void TableWrite::CheckInsert(Record& record) {
  TableImpl& t = *table_.impl_;
  BlankEmptyValues(t.desc_, record);
  ApplyDefaults(t.desc_, record);
  CheckRecord(t.desc_, record, t.family_.db);
  if (Links* links = LinksOf()) links->BeforeInsert(record);
}

bool TableWrite::NeedsOldRecord() {
  if (LinksOf()) return true;
  for (const ValidityCheck& c : table_.impl_->desc_.checks)
    if (!c.min.IsBlank() || !c.max.IsBlank() || !c.picture.empty()) return true;
  return false;
}

void TableWrite::CheckModify(const Record& old, Record& now) {
  TableImpl& t = *table_.impl_;
  BlankEmptyValues(t.desc_, now);
  CheckRecord(t.desc_, now, t.family_.db, &old);
  if (Links* links = LinksOf()) links->BeforeModify(old, now);
}

void TableWrite::CheckDelete(const Record& old) {
  if (Links* links = LinksOf()) links->BeforeDelete(old);
}

void TableWrite::AfterModify(const Record& old, const Record& now) {
  if (Links* links = LinksOf()) links->AfterModify(old, now);
}

std::unique_ptr<TableLock> TableWrite::LockFor(Database& db, std::string_view name, ShareMode mode,
                                               const OpenOptions& options) {
  Journal& j = *db.journal();
  if (!j.UsesOsLocks()) return nullptr;
  // A partner looked at from inside a change: the journal's lock already keeps every
  // writer out, and the table may be held exclusively by this very program.
  if (options.readOnly && j.InTransaction()) return nullptr;
  FamilyFiles fam = FindFamily(db.env(), db.Dir(), name);
  if (fam.db.empty()) return nullptr;  // the open reports the missing table
  try {
    return TableLock::Acquire(JoinPath(db.Dir(), fam.db), mode, fam.db);
  } catch (const EngineError& e) {
    // Created by the change under way (a restructure's new family): not on disk yet,
    // and no one else can see it.
    if (e.code() == ErrorCode::kNoSuchTable && j.InTransaction()) return nullptr;
    throw;
  }
}

void TableWrite::Detach(Table& table) {
  if (table.journal_) table.journal_->Delist(&table);
  table.writing_ = 0;  // a table that goes holds nothing any more
  SetPending(table, false);
}

void TableWrite::SetPending(Table& table, bool pending) {
  table.pending_ = pending;
  Track(table);
}

void TableWrite::Track(Table& table) {
  Owners& o = TheOwners();
  std::lock_guard<std::mutex> l(o.mu);
  bool holds = table.pending_ || table.writing_ > 0;
  // An enlisted table's changed blocks are written back or dropped with the batch
  // (even those of a write refused after its reads): its cache may take changes over
  // from the journal.
  table.impl_->SetTakesChanges(table.pending_);
  table.impl_->HoldBatch(table.pending_);
  auto it = std::find(o.holding.begin(), o.holding.end(), &table);
  if (holds && it == o.holding.end()) o.holding.push_back(&table);
  if (!holds && it != o.holding.end()) o.holding.erase(it);
  o.holdingCount = o.holding.size();
}

void TableWrite::CatchUp(Table& table, bool forWrite) {
  Owners& o = TheOwners();
  // Changed blocks wait in caches only inside a transaction, and only the thread that
  // holds it can be here with it open.
  if (o.holdingCount == 0 || !table.journal_->InTransaction()) return;
  std::vector<Table*> others;
  {
    std::lock_guard<std::mutex> l(o.mu);
    for (Table* t : o.holding) {
      // The table itself (holding through a whole batch) is passed over before any
      // name is compared: this runs for every change.
      if (t == &table || t->journal_ != table.journal_) continue;
      if (SameName(t->impl_->family_.db, table.impl_->family_.db)) others.push_back(t);
    }
  }
  Journal& j = *table.journal_;
  for (Table* t : others) {
    // A pending table stays enlisted: an undone batch still drops its cache. One in
    // the middle of a change (whose own checks or cascades got here) is at a point
    // where its blocks are whole.
    t->impl_->Flush();
    SetPending(*t, false);
    if (forWrite && t->writing_ > 0) t->handedOver_ = true;
    // Its cache is what it just wrote: current until someone else changes the family.
    t->seenGeneration_ = j.Generation();
    t->seenClock_ = j.Clock();
  }
}

void TableWrite::Attach(Table& table, std::unique_ptr<TableLock> lock) {
  table.lock_ = std::move(lock);
  table.journal_ = table.impl_->db_->journal();
  Journal& j = *table.journal_;
  table.seenGeneration_ = j.Generation();
  table.seenClock_ = j.Clock();
}

TableRead::TableRead(Table& table) { Enter(table); }

TableRead::TableRead(Journal& journal) : journal_(&journal) { journal_->BeginRead(); }

void TableRead::Enter(Table& table) {
  if (!table.journal_) return;
  table.journal_->BeginRead();
  journal_ = table.journal_.get();
  try {
    TableWrite::CatchUp(table, false);
    table.Refresh();
  } catch (...) {
    journal_->EndRead();
    journal_ = nullptr;
    throw;
  }
}

bool TableRead::Unneeded(Table& table) {
  if (!table.journal_) return false;
  uint64_t generation, clock;
  if (!table.journal_->Quiet(&generation, &clock)) return false;
  // Another object's changes may wait in its cache: only the full read hands them over.
  size_t holding = TheOwners().holdingCount;
  if (holding > 1 || (holding == 1 && !table.pending_ && table.writing_ == 0)) return false;
  return generation == table.seenGeneration_ && clock == table.seenClock_;
}

TableRead::~TableRead() {
  if (journal_) journal_->EndRead();
}

bool Table::ReleaseLock() {
  if (!lock_ || writing_ > 0 || pending_) return false;
  lock_.reset();
  return true;
}

void Table::RetakeLock() {
  if (lock_) return;
  const TableImpl& t = *impl_;
  lock_ = TableLock::Acquire(JoinPath(t.db_->Dir(), t.family_.db), t.mode_, t.family_.db);
}

}  // namespace engine
