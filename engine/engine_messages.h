// Texts of the engine's own, besides the code/message table of errors.cpp: the context
// lines of an error and the detail lines that explain one.
#pragma once

#include <string>

namespace engine::messages {

inline std::string TableContext(const std::string& table) { return "Table: " + table; }
inline std::string FieldContext(const std::string& field) { return "Field: " + field; }
inline std::string FileContext(const std::string& file) { return "File: " + file; }
inline std::string DirectoryContext(const std::string& dir) { return "Directory: " + dir; }
inline std::string IndexContext(const std::string& index) { return "Index: " + index; }
inline std::string SortOrderDetail(const std::string& order) {
  return "Sort order not supported for writing alpha keys: " + order;
}
inline std::string NamedIndexSlotsDetail(int slots) {
  return "A table holds at most " + std::to_string(slots) + " named secondary indexes (.XG0 to .XGZ)";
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

}  // namespace engine::messages
