// Every message of local SQL, one function per message; codes are the engine's.
#pragma once

#include <string>

#include "engine/engine_messages.h"

namespace engine::sql::messages {

// The engine's result codes that only local SQL hands out (the others, with their
// texts, are in engine/errors.h).
constexpr int kGeneralSqlError = 0x3303;
// Codes and texts are separate: SqlError takes both and nothing ties them together, so a caller
// must pair each code with the function of the matching name, here kParsingError with
// ParsingError().
constexpr int kParsingError = 0x2EAD;
constexpr int kNoSuchTable = 0x2EAA;
constexpr int kFieldNotFound = 0x2E48;
constexpr int kConstraintFailed = 0x2EAE;
constexpr int kAutoincWrite = 0x2EB8;

// These main messages go in SqlError's message argument and detail goes in its context list, for
// example ThrowSqlError(kNoSuchTable, NoSuchTable(), {TokenContext("emp")}).
inline std::string GeneralSqlError() { return "General SQL error."; }
inline std::string ParsingError() { return "General parsing error."; }
inline std::string NoSuchTable() { return "No such table or correlation name."; }
inline std::string FieldNotFound() { return "Field not found in table."; }
inline std::string ConstraintFailed() { return "Record or field constraint failed."; }
inline std::string AutoincWrite() {
  return "INSERT and UPDATE operations are not supported on autoincrement field type.";
}

// Context lines the engine adds below its main message.
inline std::string TokenContext(const std::string& token) { return "Token: " + token; }
using engine::messages::DirectoryContext;
using engine::messages::FieldContext;
using engine::messages::IndexContext;
using engine::messages::TableContext;
// The number is printed as passed, so the caller decides where counting starts; 3 gives "Line
// Number: 3".
inline std::string LineContext(int line) { return "Line Number: " + std::to_string(line); }

// Statement structure.
inline std::string OneStatementOnly() {
  return "Only one statement may be run at a time.";
}
inline std::string ParametersInDdl() { return "Parameters are not allowed in DDL statements."; }
inline std::string StatementNotAllowed() { return "Statement not allowed in local SQL."; }
inline std::string FunctionNotAllowed(const std::string& name) {
  return "Function not allowed in local SQL: " + name;
}
inline std::string TableChanged(const std::string& table) {
  return "Table " + table + " changed while the statement was prepared; run it again.";
}
inline std::string EmptyStatement() { return "The statement is empty."; }
// Takes seconds already formatted as text, while Limits::timeoutMs holds milliseconds: the default
// of 60'000 has to arrive here as "60".
inline std::string TimeLimit(const std::string& seconds) {
  return "The statement ran longer than its time limit of " + seconds + " seconds and was stopped.";
}
inline std::string Interrupted() { return "The statement was interrupted."; }
// Takes MiB as text, while Limits::memoryBytes holds bytes: the default of 1 << 30 has to arrive
// here as "1024".
inline std::string MemoryLimit(const std::string& mib) {
  return "The statement needs more memory than its limit of " + mib + " MiB.";
}
inline std::string NulInStatement(size_t offset) {
  return "The statement holds a NUL byte at offset " + std::to_string(offset) + "; SQL text cannot carry one.";
}
inline std::string RowidChange() { return "A record's position cannot be assigned."; }
inline std::string ExtensionArguments() {
  return "The paradox module takes a directory and a table: USING paradox('dir', 'table').";
}
// The name goes in unquoted and unchanged, so a leading ':' appears only if the caller passes one.
inline std::string UnknownParameter(const std::string& name) {
  return "No parameter " + name + " in the statement.";
}

// Values that do not fit their field.
inline std::string ValueDoesNotFit(const std::string& field, const std::string& text) {
  // The field comes first in the arguments but last in the sentence: ("Age", "300") gives "Value
  // 300 does not fit field Age." Both are strings, so swapping them still compiles.
  return "Value " + text + " does not fit field " + field + ".";
}
// Same argument order as ValueDoesNotFit; the text is neither quoted nor shortened here.
inline std::string InvalidValue(const std::string& field, const std::string& text) {
  return "Invalid value " + text + " for field " + field + ".";
}

// Details of refused DDL.
inline std::string KeyNotLeading() {
  // With fields A, B, C in that order, a key on A or on A and B is leading; one on B alone is not.
  return "Primary key fields must be the leading fields of the table.";
}
inline std::string TableHasLinks() {
  return "The table takes part in referential integrity; it cannot be rebuilt.";
}
inline std::string SecondaryNeedsPrimary() {
  // "Them" means the secondary indexes, which have to go before the primary index does.
  return "Secondary indexes need the primary index; drop them first.";
}
inline std::string KeyFieldDrop() { return "A field of the primary key cannot be dropped."; }

}  // namespace engine::sql::messages
