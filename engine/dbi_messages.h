// Texts of the call interface that the engine's error table does not hold.
#pragma once

#include <cstdint>
#include <string>

namespace engine::dbi_messages {

// Builds the texts that go with call-interface result codes. Each function returns a new string
// and keeps no state, and the ones with a parameter splice the caller's text in unchanged. The
// functions are inline, so several sources can include the header without duplicate definitions.
constexpr uint16_t kNoMemory = 0x2501;
inline std::string NoMemory() { return "Insufficient memory for this operation."; }
inline std::string Unexpected(const std::string& what) { return "Unexpected failure: " + what; }
// OptionValue("LEVEL", "9") gives "Optional parameter LEVEL = 9", without a closing period.
inline std::string OptionValue(const std::string& name, const std::string& value) {
  return "Optional parameter " + name + " = " + value;
}
inline std::string OnlyCrAdd() { return "Only crADD operations are supported."; }
inline std::string OneGroup() {
  return "A restructure carries optional parameters, validity checks or links, one kind at a time.";
}
inline std::string CheckValue(const std::string& field) {
  return "The check value does not fit field " + field + ".";
}
// TableDesc stores the primary key as a count of leading fields, so a key on fields 1 and 3, or 2
// and 1, has no representation there.
inline std::string KeyNotLeading() {
  return "Primary key fields must be the leading fields of the table, in order.";
}
inline std::string AtEnd() { return "At end of table."; }
inline std::string AtBeginning() { return "At beginning of table."; }
inline std::string ReadOnlyCursor() { return "The cursor is read-only."; }
inline std::string DirtyReadOnly() { return "Only dirty-read transactions are supported."; }
inline std::string SqlInTransaction() { return "Local SQL does not run inside a transaction."; }
inline std::string TransactionOrder() {
  return "A transaction ends in the thread that began it, the innermost first.";
}
inline std::string NotADirectory(const std::string& dir) { return "Not a directory: " + dir; }

}  // namespace engine::dbi_messages
