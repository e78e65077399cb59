// Engine errors: every code the engine reports, with the engine's own message, in one
// table. The call interface hands code and message out unchanged; EngineError adds the
// table, field and file the error concerns (shown as "Table: x" context lines).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace engine {

// Result codes: high byte = category, low byte = code within it; 0 = success.
enum class ErrorCode : uint16_t {
  kOk = 0,
  kHeaderCorrupt = 0x2102,     // DBIERR_HEADERCORRUPT
  kFileCorrupt = 0x2103,       // DBIERR_FILECORRUPT
  kMemoCorrupt = 0x2104,       // DBIERR_MEMOCORRUPT
  kIndexCorrupt = 0x2106,      // DBIERR_INDEXCORRUPT
  kReadError = 0x2401,         // DBIERR_READERR
  kWriteError = 0x2402,        // DBIERR_WRITEERR
  kRecNotFound = 0x2206,       // DBIERR_RECNOTFOUND
  kTableFull = 0x2502,         // DBIERR_TABLEFULL
  kKeyViol = 0x2601,           // DBIERR_KEYVIOL
  kMinValErr = 0x2602,
  kMaxValErr = 0x2603,
  kReqdErr = 0x2604,
  kForeignKeyErr = 0x2605,     // master record missing
  kDetailRecordsExist = 0x2606,
  kLookupErr = 0x2608,         // value not in the lookup table
  kDetailTablesExist = 0x260F, // a master of a link cannot be deleted
  kMasterTableLevel = 0x2607,
  kLinkDefined = 0x260D,       // link to master table already defined
  kLinkedTblNoIndex = 0x2614,  // RI fields must be indexed
  kInvalidParam = 0x2702,
  kNoSuchFile = 0x2704,
  kInvalidHandle = 0x2706,
  kNoSuchIndex = 0x270D,
  kForeignPrimaryMismatch = 0x270B,
  kInvalidFieldType = 0x2710,
  kInvalidFieldDesc = 0x2711,
  kNameNotUnique = 0x2719,
  kIndexNameRequired = 0x271A,
  kInvalidIndexName = 0x2726,
  kInvalidIndexDesc = 0x2727,
  kNoSuchTable = 0x2728,
  kIndexExists = 0x272B,
  kTableOpen = 0x272F,
  kInvalidFieldName = 0x2736,
  kInvalidTableName = 0x2737,
  kLocked = 0x2801,
  kTableBusy = 0x2803,
  kDirBusy = 0x2804,
  kFileLocked = 0x2805,
  kNoExclusiveOpen = 0x280D,
  kNoTableRights = 0x2902,     // password required
  kInvalidPassword = 0x2903,
  kOsNoPath = 0x2B03,          // the operating system's "path not found"
  kOsAccess = 0x2B05,          // the operating system's "permission denied"
  kInvalidOptParam = 0x2D02,
  kTableLevel = 0x2F08,        // DBIERR_TABLELEVEL
  kNotSupported = 0x3001,
  kTableLevelChanged = 0x3206,
  kFileExists = 0x3301,
  kTableExists = 0x3304,
};

// The engine's message for a code ("Key violation."); "" for an unknown code.
std::string_view ErrorMessage(ErrorCode code);

// An engine error. message() is the engine's text for the code; what() is the text
// followed by the context lines ("Table: ORDERS.DB", "Field: Name", "File: x"),
// joined with "\n", only those that are set.
class EngineError : public std::exception {
 public:
  explicit EngineError(ErrorCode code, std::string table = {}, std::string field = {},
                       std::string file = {});

  ErrorCode code() const noexcept { return code_; }
  std::string_view message() const noexcept { return ErrorMessage(code_); }
  const std::string& table() const noexcept { return table_; }
  const std::string& field() const noexcept { return field_; }
  const std::string& file() const noexcept { return file_; }
  // Free text of the engine's own that explains the context ("Sort order: intl").
  const std::string& detail() const noexcept { return detail_; }
  EngineError& WithDetail(std::string detail);

  const char* what() const noexcept override { return what_.c_str(); }

 private:
  void BuildWhat();
  ErrorCode code_;
  std::string table_, field_, file_, detail_, what_;
};

}  // namespace engine
