// Texts of the engine's own, besides the code/message table of errors.cpp: the context
// lines of an error and the detail lines that explain one.
#pragma once

#include <string>

namespace engine::messages {

inline std::string TableContext(const std::string& table) { return "Table: " + table; }
inline std::string FieldContext(const std::string& field) { return "Field: " + field; }
inline std::string FileContext(const std::string& file) { return "File: " + file; }
inline std::string IndexContext(const std::string& index) { return "Index: " + index; }
inline std::string DetailTableContext(const std::string& table) { return "Detail table: " + table; }
inline std::string SortOrderDetail(const std::string& order) {
  return "Sort order not supported for writing alpha keys: " + order;
}
inline std::string NamedIndexSlotsDetail(int slots) {
  return "A table holds at most " + std::to_string(slots) + " named secondary indexes (.XG0 to .XGZ)";
}
inline std::string FormatDetail(const std::string& what) { return what; }
inline std::string TransactionUndone() {
  return "A failure has undone the transaction this change would join; end it first.";
}

}  // namespace engine::messages
