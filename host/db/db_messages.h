// Every message text of the host's dataset classes, one function per message.
#pragma once

#include <string>

namespace host::dbmessages {

// The name goes between the quotes as given, so an empty name reads "Field '' not found".
inline std::string FieldNotFound(const std::string& name) { return "Field '" + name + "' not found"; }
// Puts the source in front of a finished message: Prefixed("Query1", DataSetClosed()) gives
// "Query1: Cannot perform this operation on a closed dataset".
inline std::string Prefixed(const std::string& component, const std::string& message) {
  return component + ": " + message;
}
inline std::string FieldRequired(const std::string& name) { return "Field '" + name + "' must have a value"; }
inline std::string FieldReadOnly(const std::string& name) { return "Field '" + name + "' cannot be modified"; }
inline std::string DataSetOpen() { return "Cannot perform this operation on an open dataset"; }
inline std::string DataSetClosed() { return "Cannot perform this operation on a closed dataset"; }
inline std::string DataSetEmpty() { return "Cannot perform this operation on an empty dataset"; }
inline std::string NotEditing() { return "Dataset not in edit or insert mode"; }
inline std::string DataSetReadOnly() { return "Cannot modify a read-only dataset"; }
inline std::string IndexNotFound(const std::string& name) { return "Index '" + name + "' not found"; }
inline std::string DuplicateIndexName(const std::string& name) {
  return "Duplicate index name '" + name + "'";
}
// TTable raises this before it asks for a database handle, so a missing table name is reported
// without opening a database.
inline std::string NoTableName() { return "Missing TableName property"; }
// TQuery raises this for a text that is blank after trimming, so lines holding just spaces count
// as empty too.
inline std::string EmptySQLStatement() { return "No SQL statement available"; }
// TQuery::CreateHandle raises this when the engine accepted the statement but returned no cursor,
// which means there are no rows to open on. The statement has already run by then.
inline std::string HandleError() { return "Error creating cursor handle"; }
inline std::string ParamNotFound(const std::string& name) { return "Parameter '" + name + "' not found"; }
// The rejected text comes first and the field second, both here and in the two functions below:
// ("abc", "Qty") gives "'abc' is not a valid integer value for field 'Qty'". Both arguments are
// strings, so the compiler does not notice a swap.
inline std::string InvalidIntegerForField(const std::string& text, const std::string& field) {
  return "'" + text + "' is not a valid integer value for field '" + field + "'";
}
inline std::string InvalidFloatForField(const std::string& text, const std::string& field) {
  return "'" + text + "' is not a valid floating point value for field '" + field + "'";
}
inline std::string InvalidBoolForField(const std::string& text, const std::string& field) {
  return "'" + text + "' is not a valid boolean value for field '" + field + "'";
}
inline std::string InvalidDate(const std::string& text) { return "'" + text + "' is not a valid date"; }
inline std::string InvalidTime(const std::string& text) { return "'" + text + "' is not a valid time"; }
inline std::string InvalidDateTime(const std::string& text) {
  return "'" + text + "' is not a valid date and time";
}
inline std::string FieldTypeMismatch(const std::string& field) {
  return "Type mismatch for field '" + field + "'";
}

}  // namespace host::dbmessages
