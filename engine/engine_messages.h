// Texts of the engine's own, besides the code/message table of errors.cpp: the context
// lines of an error and the detail lines that explain one.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace engine::messages {

inline std::string TableContext(const std::string& table) { return "Table: " + table; }
inline std::string FieldContext(const std::string& field) { return "Field: " + field; }
inline std::string FileContext(const std::string& file) { return "File: " + file; }
inline std::string DirectoryContext(const std::string& dir) { return "Directory: " + dir; }
inline std::string IndexContext(const std::string& index) { return "Index: " + index; }
inline std::string DetailTableContext(const std::string& table) { return "Detail table: " + table; }
inline std::string SortOrderDetail(const std::string& order) {
  return "Sort order not supported for writing alpha keys: " + order;
}
// The primary index as a write refused for its collation names it.
inline const std::string kPrimaryIndex = "primary key";
// A secondary index entry a change must remove is not there (found by its key bytes):
// the index no longer matches the table.
inline std::string IndexEntryMissingDetail(const std::string& index) {
  return "no entry for the record in index " + index + "; the index does not match the table";
}
inline std::string SortOrderDetail(const std::string& order, const std::string& index) {
  return SortOrderDetail(order.empty() ? "unknown" : order) + " (index: " + index + ")";
}
// Text for an Alpha or memo field holding a character its table's code page lacks.
inline std::string UnrepresentableDetail(const std::string& character, const std::string& charset) {
  return "The character " + character + " has no place in the table's code page (" + charset + ")";
}
inline std::string NamedIndexSlotsDetail(int slots) {
  return "A table holds at most " + std::to_string(slots) + " named secondary indexes (.XG0 to .XGZ)";
}
// The operating system's reason for a failed file operation ("No space left on device").
inline std::string SystemReason(int err) { return std::system_category().message(err); }
// A file of the directory that is a symbolic link is never written through: it could
// lead anywhere outside the directory.
inline std::string SymbolicLinkDetail(const std::string& file) {
  return file + " is a symbolic link; only files of the directory itself are written";
}
// Records that point into a BLOB file that is not there.
inline std::string MissingBlobFileDetail(const std::string& file) {
  return "The records point into " + file +
         ", which is missing: values stored in it cannot be read, and no change that would touch them is made.";
}
// A .DB whose block chain and header disagree.
inline std::string ChainLongerDetail(unsigned inUse) {
  return "block chain longer than its " + std::to_string(inUse) + " blocks in use, or looping";
}
inline std::string ChainBlocksDetail(unsigned blocks, unsigned last, unsigned inUse, unsigned headerLast) {
  return "block chain of " + std::to_string(blocks) + " blocks ending at block " + std::to_string(last) +
         ", the header says " + std::to_string(inUse) + " ending at block " + std::to_string(headerLast);
}
inline std::string ChainRecordsDetail(unsigned long long chain, unsigned long long header) {
  return std::to_string(chain) + " records in the block chain, " + std::to_string(header) + " in the header";
}
inline std::string FormatDetail(const std::string& what) { return what; }
inline std::string TransactionUndone() {
  return "A failure has undone the transaction this change would join; end it first.";
}

// A name from a file, shown with every byte outside printable ASCII as \xNN.
inline std::string Printable(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
// The way out of a journal that cannot be played back, with the command to run.
inline std::string JournalWayOut(const std::string& dir) {
  return "To see what it holds and set it aside, run: tablewright recover --dir " + dir +
         " --discard-journal (the tables then keep what the interrupted change left in them).";
}
inline std::string JournalRefused(const std::string& journal, const std::string& dir, const std::string& reason) {
  return "The journal " + journal + " of an interrupted change cannot be played back: " + reason +
         ". Nothing was played back. " + JournalWayOut(dir);
}
inline std::string JournalNotPlayedBack(const std::string& journal, const std::string& dir) {
  return "The journal " + journal + " of an interrupted change could not be played back; the next use of " +
         "the directory tries again. " + JournalWayOut(dir);
}
inline std::string JournalForeignName(uint64_t at, const std::string& name) {
  return "the record at byte " + std::to_string(at) + " names \"" + Printable(name) +
         "\", which is no file of a table family in the directory";
}
inline std::string JournalBadRecord(uint64_t at) {
  return "the record at byte " + std::to_string(at) + " does not check (its checksum, kind or length is wrong)";
}
inline std::string JournalCutShort(uint64_t at, uint64_t marked) {
  return "its records end at byte " + std::to_string(at) + ", before byte " + std::to_string(marked) +
         " where its header says they end";
}
inline std::string JournalNotPlainFile(const std::string& name) {
  return "\"" + Printable(name) + "\" is not a plain file of the directory";
}
inline std::string NotAFamilyFile(const std::string& name) {
  return "A change touches only the files of table families, whose names hold at most 255 bytes: \"" +
         Printable(name) + "\"";
}
// A file of a table at the format's 65,535 blocks: what makes room.
inline std::string TableFullDetail(uint32_t blockSize) {
  return "A table file holds at most 65,535 blocks; this one's are of " + std::to_string(blockSize) +
         " bytes. To make room, restructure the table to a larger block size (up to 4096 bytes, or 32768 at "
         "table level 7).";
}
// BulkLoad into a table that holds records.
inline std::string BulkLoadNotEmpty(uint32_t records) {
  return "A bulk load needs an empty table; this one holds " + std::to_string(records) +
         " records (insert them one by one instead, or empty the table first).";
}
inline std::string TableNameTooLong(size_t limit) {
  return "A table name holds at most " + std::to_string(limit) +
         " bytes: the names of its files, with the extension and the restructure's prefix, must fit "
         "the file system's 255.";
}

}  // namespace engine::messages
