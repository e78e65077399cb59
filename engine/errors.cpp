/*
 * Turns an error code, and the names given with it, into the text that describes a failure. A
 * constant table pairs codes with fixed sentences; ErrorMessage looks a code up there, and
 * BuildWhat sets that sentence first, followed by a line for each part that is not empty. The
 * constructor and WithDetail both finish by calling BuildWhat, so what_ agrees with the stored
 * parts after either one.
 */
#include "engine/errors.h"

#include <array>
#include <utility>

#include "engine/engine_messages.h"

namespace engine {

namespace {

// One row of the lookup table. A literal type, so the whole table can be constexpr.
struct Entry {
  ErrorCode code;
  // Views a string literal, so it stays valid for the life of the program and ErrorMessage can
  // return it without a copy.
  std::string_view text;
};

// The engine's texts, as its error table prints them.
constexpr std::array kMessages = {
    Entry{ErrorCode::kHeaderCorrupt, "Corrupt table/index header."},
    Entry{ErrorCode::kFileCorrupt, "Corrupt file - other than header."},
    Entry{ErrorCode::kMemoCorrupt, "Corrupt Memo/BLOB file."},
    Entry{ErrorCode::kIndexCorrupt, "Corrupt index."},
    Entry{ErrorCode::kReadError, "Read failure."},
    Entry{ErrorCode::kWriteError, "Write failure."},
    Entry{ErrorCode::kRecNotFound, "Record/key not found."},
    Entry{ErrorCode::kTableFull, "Table is full."},
    Entry{ErrorCode::kKeyViol, "Key violation."},
    Entry{ErrorCode::kMinValErr, "Minimum validity check failed."},
    Entry{ErrorCode::kMaxValErr, "Maximum validity check failed."},
    Entry{ErrorCode::kReqdErr, "Field value required."},
    Entry{ErrorCode::kForeignKeyErr, "Master record missing."},
    Entry{ErrorCode::kDetailRecordsExist, "Master has detail records. Cannot delete or modify."},
    Entry{ErrorCode::kLookupErr, "Field value out of lookup table range."},
    Entry{ErrorCode::kDetailTablesExist, "Detail table(s) exist."},
    Entry{ErrorCode::kMasterTableLevel, "Master table level is incorrect."},
    Entry{ErrorCode::kLinkDefined, "Link to master table already defined."},
    Entry{ErrorCode::kLinkedTblNoIndex, "Referential integrity fields must be indexed."},
    Entry{ErrorCode::kInvalidParam, "Invalid parameter."},
    Entry{ErrorCode::kNoSuchFile, "File does not exist."},
    Entry{ErrorCode::kInvalidHandle, "Invalid handle to the function."},
    Entry{ErrorCode::kNoSuchIndex, "Index does not exist."},
    Entry{ErrorCode::kForeignPrimaryMismatch, "Foreign and primary key do not match."},
    Entry{ErrorCode::kInvalidFieldType, "Invalid field type."},
    Entry{ErrorCode::kInvalidFieldDesc, "Invalid field descriptor."},
    Entry{ErrorCode::kNameNotUnique, "Name not unique in this context."},
    Entry{ErrorCode::kIndexNameRequired, "Index name required."},
    Entry{ErrorCode::kInvalidIndexName, "Invalid index/tag name."},
    Entry{ErrorCode::kInvalidIndexDesc, "Invalid index descriptor."},
    Entry{ErrorCode::kNoSuchTable, "Table does not exist."},
    Entry{ErrorCode::kIndexExists, "Index already exists."},
    Entry{ErrorCode::kTableOpen, "Table is open."},
    Entry{ErrorCode::kInvalidFieldName, "Invalid field name."},
    Entry{ErrorCode::kInvalidTableName, "Invalid table name."},
    Entry{ErrorCode::kLocked, "Record locked by another user."},
    Entry{ErrorCode::kTableBusy, "Table is busy."},
    Entry{ErrorCode::kDirBusy, "Directory is busy."},
    Entry{ErrorCode::kFileLocked, "File is locked."},
    Entry{ErrorCode::kNoExclusiveOpen, "Table cannot be opened for exclusive use."},
    Entry{ErrorCode::kNoTableRights, "Insufficient table rights for operation. Password is required."},
    Entry{ErrorCode::kInvalidPassword, "Invalid password given."},
    Entry{ErrorCode::kOsNoPath, "Path not found."},
    Entry{ErrorCode::kOsAccess, "Permission denied."},
    Entry{ErrorCode::kInvalidOptParam, "Invalid optional parameter."},
    Entry{ErrorCode::kTableLevel, "Higher table level required"},
    Entry{ErrorCode::kNotSupported, "Capability not supported."},
    Entry{ErrorCode::kTableLevelChanged, "Table level changed."},
    Entry{ErrorCode::kFileExists, "File already exists."},
    Entry{ErrorCode::kTableExists, "Table already exists."},
};

}  // namespace

// Scans the rows in order and returns the first match, so a second row for the same code would
// never be reached.
std::string_view ErrorMessage(ErrorCode code) {
  for (const Entry& e : kMessages) {
    if (e.code == code) return e.text;
  }
  // A code without a row gives an empty view, not an exception; what_ then has an empty first
  // line.
  return {};
}

// An empty string means the part does not apply: env.cpp passes {} for table and field and names
// only the file.
EngineError::EngineError(ErrorCode code, std::string table, std::string field, std::string file)
    : code_(code), table_(std::move(table)), field_(std::move(field)), file_(std::move(file)) {
  BuildWhat();
}

// Replaces an earlier detail instead of adding to it. The reference returned is to this same
// object, so on a temporary it must be thrown or copied within the same expression.
EngineError& EngineError::WithDetail(std::string detail) {
  detail_ = std::move(detail);
  BuildWhat();
  return *this;
}

void EngineError::BuildWhat() {
  // Assigning, not appending, drops the previous text, so a second call repeats no lines.
  what_ = std::string(ErrorMessage(code_));
  // The newline goes before the text, so what_ never gains a trailing one.
  auto line = [this](const std::string& text) {
    what_ += '\n';
    what_ += text;
  };
  if (!table_.empty()) line(messages::TableContext(table_));
  if (!field_.empty()) line(messages::FieldContext(field_));
  if (!file_.empty()) line(messages::FileContext(file_));
  // The detail comes last and without a label: a failed write may read "Write failure.", "File:
  // a.DB", "No space left on device" on three lines.
  if (!detail_.empty()) line(detail_);
}

}  // namespace engine
