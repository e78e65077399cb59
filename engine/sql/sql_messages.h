// Every message of local SQL, one function per message; codes are the engine's.
#pragma once

#include <string>

namespace engine::sql::messages {

// The engine's result codes that only local SQL hands out.
constexpr int kGeneralSqlError = 0x3303;
constexpr int kParsingError = 0x2EAD;
constexpr int kNoSuchTable = 0x2EAA;
constexpr int kFieldNotFound = 0x2E48;
constexpr int kConstraintFailed = 0x2EAE;
constexpr int kAutoincWrite = 0x2EB8;
constexpr int kInvalidFieldType = 0x2710;
constexpr int kInvalidIndexName = 0x2726;
constexpr int kTableExists = 0x3304;
constexpr int kNotSupported = 0x3001;
constexpr int kInvalidParam = 0x2702;

inline std::string GeneralSqlError() { return "General SQL error."; }
inline std::string ParsingError() { return "General parsing error."; }
inline std::string NoSuchTable() { return "No such table or correlation name."; }
inline std::string FieldNotFound() { return "Field not found in table."; }
inline std::string ConstraintFailed() { return "Record or field constraint failed."; }
inline std::string AutoincWrite() {
  return "INSERT and UPDATE operations are not supported on autoincrement field type.";
}
inline std::string InvalidFieldType() { return "Invalid field type."; }
inline std::string InvalidIndexName() { return "Invalid index/tag name."; }
inline std::string TableExists() { return "Table already exists."; }
inline std::string NotSupported() { return "Capability not supported."; }
inline std::string InvalidParam() { return "Invalid parameter."; }

// Context lines the engine adds below its main message.
inline std::string TokenContext(const std::string& token) { return "Token: " + token; }
inline std::string TableContext(const std::string& table) { return "Table: " + table; }
inline std::string FieldContext(const std::string& field) { return "Field: " + field; }
inline std::string IndexContext(const std::string& index) { return "Index: " + index; }
inline std::string LineContext(int line) { return "Line Number: " + std::to_string(line); }

// Statement structure.
inline std::string OneStatementOnly() {
  return "Only one statement may be run at a time.";
}
inline std::string ParametersInDdl() { return "Parameters are not allowed in DDL statements."; }
inline std::string StatementNotAllowed() { return "Statement not allowed in local SQL."; }

// Values that do not fit their field.
inline std::string ValueDoesNotFit(const std::string& field, const std::string& text) {
  return "Value " + text + " does not fit field " + field + ".";
}
inline std::string InvalidValue(const std::string& field, const std::string& text) {
  return "Invalid value " + text + " for field " + field + ".";
}

}  // namespace engine::sql::messages
