// The engine's call interface: databases, cursors, table creation and restructure,
// records and queries, in the classic record shapes (CURProps, CRTblDesc, FLDDesc,
// IDXDesc, VCHKDesc, RINTDesc) where programs rely on them, plain C++ elsewhere.
//
// Every call returns a result code, DBIERR_NONE (0) on success; no exception crosses
// this interface. After a failure DbiGetErrorString / DbiLastErrorMessage give the
// engine's message for the last failing call of this thread. Handles are checked:
// a handle that was never handed out or is already closed gives DBIERR_INVALIDHNDL.
// Records passed in are expected zero-filled (value-initialised) apart from the
// fields the caller sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/value.h"

namespace engine {

using DBIResult = uint16_t;
using BOOL = uint16_t;

constexpr DBIResult DBIERR_NONE = 0;
constexpr DBIResult DBIERR_INVALIDPARAM = 0x2702;
constexpr DBIResult DBIERR_INVALIDHNDL = 0x2706;
constexpr DBIResult DBIERR_NOTSUPPORTED = 0x3001;
constexpr DBIResult DBIERR_BOF = 0x2201;
constexpr DBIResult DBIERR_EOF = 0x2202;
constexpr DBIResult DBIERR_NOCURRREC = 0x2205;
constexpr DBIResult DBIERR_FOREIGNPRIMARYMISMATCH = 0x270B;
constexpr DBIResult DBIERR_TABLELEVEL = 0x2F08;

constexpr int DBIMAXNAMELEN = 31;
constexpr int DBIMAXPATHLEN = 260;
constexpr int DBIMAXTBLNAMELEN = 260;
constexpr int DBIMAXFLDSINKEY = 16;
constexpr int DBIMAXVCHKLEN = 255;
constexpr int DBIMAXPICTLEN = 175;
constexpr int DBIMAXKEYEXPLEN = 220;

using DBINAME = char[DBIMAXNAMELEN + 1];
// A link name: DBIMAXNAMELEN characters of the table's code page, which in UTF-8 take
// up to 4 bytes each.
constexpr int DBIMAXRINTNAMELEN = 4 * DBIMAXNAMELEN;
using DBIRINTNAME = char[DBIMAXRINTNAMELEN + 1];
using DBITBLNAME = char[DBIMAXTBLNAMELEN + 1];
using DBIPATH = char[DBIMAXPATHLEN + 1];
using DBIKEY = uint16_t[DBIMAXFLDSINKEY];
using DBIVCHK = uint8_t[DBIMAXVCHKLEN + 1];
using DBIPICT = char[DBIMAXPICTLEN + 1];
using DBIKEYEXP = char[DBIMAXKEYEXPLEN + 1];

// bHasMinVal / bHasMaxVal / bHasDefVal: "today" / "now" for date and time fields.
constexpr BOOL TODAYVAL = 2;

enum DBIOpenMode : uint16_t { dbiREADWRITE = 0, dbiREADONLY = 1 };
enum DBIShareMode : uint16_t { dbiOPENSHARED = 0, dbiOPENEXCL = 1 };
enum CROpType : uint16_t {
  crNOOP, crADD, crCOPY, crMODIFY, crDROP, crREDO, crTABLE, crGROUP, crFAMILY, crDONE, crDROPADD
};
enum DBIOBJType : uint16_t {
  objFILLER, objSYSTEM, objSESSION, objDRIVER, objDATABASE, objCURSOR, objSTATEMENT,
  objCLIENT, objDBSEC, objREPOSITORY
};
enum eXILType : uint16_t { xilDIRTYREAD, xilREADCOMMITTED, xilREPEATABLEREAD };
enum eXEnd : uint16_t { xendCOMMIT, xendCOMMITKEEP, xendABORT };
enum RINTType : uint16_t { rintMASTER = 0, rintDEPENDENT = 1 };
enum RINTQual : uint16_t { rintRESTRICT = 0, rintCASCADE = 1 };
enum LKUPType : uint16_t { lkupNONE, lkupPRIVATE, lkupALLCORRFLDS, lkupHELP, lkupALLCORRFLDSHELP };
enum FLDVchk : uint16_t { fldvNOCHECKS, fldvHASCHECKS, fldvUNKNOWN };
enum FLDRights : uint16_t { fldrREADWRITE, fldrREADONLY, fldrNONE, fldrUNKNOWN };

// Logical field types and subtypes.
constexpr uint16_t fldUNKNOWN = 0;
constexpr uint16_t fldZSTRING = 1;
constexpr uint16_t fldDATE = 2;
constexpr uint16_t fldBLOB = 3;
constexpr uint16_t fldBOOL = 4;
constexpr uint16_t fldINT16 = 5;
constexpr uint16_t fldINT32 = 6;
constexpr uint16_t fldFLOAT = 7;
constexpr uint16_t fldBCD = 8;
constexpr uint16_t fldBYTES = 9;
constexpr uint16_t fldTIME = 10;
constexpr uint16_t fldTIMESTAMP = 11;
constexpr uint16_t fldstMONEY = 21;
constexpr uint16_t fldstMEMO = 22;
constexpr uint16_t fldstBINARY = 23;
constexpr uint16_t fldstFMTMEMO = 24;
constexpr uint16_t fldstOLEOBJ = 25;
constexpr uint16_t fldstGRAPHIC = 26;
constexpr uint16_t fldstAUTOINC = 29;

// A field. For creation: szName, iFldType, iSubType, iUnits1 (Alpha/Bytes length,
// BCD precision, BLOB in-record size), iUnits2 (BCD decimals). The rest is filled
// when a cursor describes its fields. As an optional parameter: szName = parameter
// name, iOffset = position of the value in pOptData, iLen = value length (with or
// without its terminating zero).
struct FLDDesc {
  uint16_t iFldNum;
  DBINAME szName;
  uint16_t iFldType;
  uint16_t iSubType;
  int16_t iUnits1;
  int16_t iUnits2;
  uint16_t iOffset;
  uint16_t iLen;
  uint16_t iNullOffset;
  FLDVchk efldvVchk;
  FLDRights efldrRights;
  BOOL bCalcField;
  uint16_t iUnUsed[2];
};

// An index. For creation: bPrimary, bUnique, bDescending, bCaseInsensitive,
// bMaintained, szName (secondary indexes), iFldsInKey and aiKeyFld (1-based field
// numbers).
struct IDXDesc {
  DBITBLNAME szName;
  uint16_t iIndexId;
  DBINAME szTagName;
  DBINAME szFormat;
  BOOL bPrimary;
  BOOL bUnique;
  BOOL bDescending;
  BOOL bMaintained;
  BOOL bSubset;
  BOOL bExpIdx;
  uint16_t iCost;
  uint16_t iFldsInKey;
  uint16_t iKeyLen;
  BOOL bOutofDate;
  uint16_t iKeyExpType;
  DBIKEY aiKeyFld;
  DBIKEYEXP szKeyExp;
  DBIKEYEXP szKeyCond;
  BOOL bCaseInsensitive;
  uint16_t iBlockSize;
  uint16_t iRestrNum;
  BOOL abDescending[DBIMAXFLDSINKEY];
  uint16_t iUnUsed[16];
};

// A validity check of field iFldNum (1-based). Values are in the field's own binary
// form, little-endian: Short and Long as a 32-bit integer (a Short reads the low two
// bytes), Number and Money as an 8-byte double, Alpha as zero-terminated text, Date
// as a 32-bit day number, Time as 32-bit milliseconds, Timestamp as an 8-byte double
// of milliseconds, Logical as one byte.
struct VCHKDesc {
  uint16_t iFldNum;
  BOOL bRequired;
  BOOL bHasMinVal;
  BOOL bHasMaxVal;
  BOOL bHasDefVal;
  DBIVCHK aMinVal;
  DBIVCHK aMaxVal;
  DBIVCHK aDefVal;
  DBIPICT szPict;
  LKUPType elkupType;
  DBIPATH szLkupTblName;
};

// A referential-integrity link of the table being restructured (eType rintDEPENDENT:
// this table is the detail; szTblName names the master).
struct RINTDesc {
  uint16_t iRintNum;
  DBIRINTNAME szRintName;
  RINTType eType;
  DBIPATH szTblName;
  RINTQual eModOp;
  RINTQual eDelOp;
  uint16_t iFldCount;
  DBIKEY aiThisTabFld;
  DBIKEY aiOthTabFld;
};

struct SECDesc {
  uint16_t iSecNum;
  uint16_t eprvTable;
  uint16_t iFamRights;
  DBINAME szPassword;
  uint16_t aprvFld[256];
};

// A table description for DbiCreateTable and DbiDoRestructure. Create uses the field,
// index, validity-check and optional-parameter groups; restructure uses the operation
// arrays (only crADD is supported) of the validity-check and link groups, and the
// optional parameters (LEVEL).
struct CRTblDesc {
  DBITBLNAME szTblName;
  DBINAME szTblType;
  DBIPATH szErrTblName;
  DBINAME szUserName;
  DBINAME szPassword;
  BOOL bProtected;
  BOOL bPack;
  uint16_t iFldCount;
  CROpType* pecrFldOp;
  FLDDesc* pfldDesc;
  uint16_t iIdxCount;
  CROpType* pecrIdxOp;
  IDXDesc* pidxDesc;
  uint16_t iSecRecCount;
  CROpType* pecrSecOp;
  SECDesc* psecDesc;
  uint16_t iValChkCount;
  CROpType* pecrValChkOp;
  VCHKDesc* pvchkDesc;
  uint16_t iRintCount;
  CROpType* pecrRintOp;
  RINTDesc* printDesc;
  uint16_t iOptParams;
  FLDDesc* pfldOptParams;
  void* pOptData;
};

// Properties of an open cursor.
struct CURProps {
  DBITBLNAME szName;
  uint16_t iFNameSize;
  DBINAME szTableType;
  uint16_t iFields;
  uint16_t iRecSize;
  uint16_t iRecBufSize;
  uint16_t iKeySize;
  uint16_t iIndexes;
  uint16_t iValChecks;
  uint16_t iRefIntChecks;
  uint16_t iBookMarkSize;
  BOOL bBookMarkStable;
  DBIOpenMode eOpenMode;
  DBIShareMode eShareMode;
  BOOL bIndexed;
  int16_t iSeqNums;
  BOOL bSoftDeletes;
  BOOL bDeletedOn;
  uint16_t iRefRange;
  uint16_t exltMode;
  uint16_t iRestrVersion;
  BOOL bUniDirectional;
  uint16_t eprvRights;
  uint16_t Dummy4;
  uint16_t iFmlRights;
  uint16_t iPasswords;
  uint16_t iCodePage;
  BOOL bProtected;
  uint16_t iTblLevel;
  DBINAME szLangDriver;
  BOOL bFieldMap;
  uint16_t iBlockSize;
  BOOL bStrictRefInt;
  uint16_t iFilters;
  BOOL bTempTable;
  int32_t iRecordCount;  // records in the table; for a query answer its rows, or -1
                         // while they are still being read
  uint16_t iUnUsed[16];
};

// Handles. Objects live inside the engine; a handle stays valid until it is closed.
struct DbiObject;
struct DbiDatabase;
struct DbiCursor;
struct DbiXact;
using hDBIObj = DbiObject*;
using hDBIDb = DbiDatabase*;
using hDBICur = DbiCursor*;
using hDBIXact = DbiXact*;

// Records move as field values (engine/value.h): one Value per field, blank as a state.
using DbiRecord = Record;

// A value bound to a query placeholder: by position (name empty) for "?", by name
// (without the colon) for ":name".
struct DbiParam {
  std::string name;
  Value value;
};

// The message of the last failing call on this thread ("" after a success).
std::string DbiLastErrorMessage();
// Copies the message of result code rslt into buffer (at least DBIMAXMSGLEN + 1 bytes);
// the last failure's full message when rslt is its code.
constexpr int DBIMAXMSGLEN = 127;
DBIResult DbiGetErrorString(DBIResult rslt, char* buffer);

// Databases. A "STANDARD" database is a directory of tables. name: empty or null for
// the standard database on the process's current working directory, otherwise the
// directory itself. type: null, "" or "STANDARD".
DBIResult DbiOpenDatabase(const char* name, const char* type, DBIOpenMode mode,
                          DBIShareMode share, const char* password, uint16_t optCount,
                          FLDDesc* optDesc, void* optData, hDBIDb* db);
DBIResult DbiCloseDatabase(hDBIDb& db);
// dir: absolute or relative to the process's working directory; null returns to
// the directory the database was opened on.
DBIResult DbiSetDirectory(hDBIDb db, const char* dir);
// Copies the current (defaultDir false) or the default directory, a full path, into
// buffer (DBIMAXPATHLEN + 1 bytes).
DBIResult DbiGetDirectory(hDBIDb db, bool defaultDir, char* buffer);

// Transactions. Every change this thread makes to the tables of the database's current
// directory between DbiBeginTran and DbiEndTran is one durable step: xendCOMMIT (and
// xendCOMMITKEEP) makes it durable at once, or joins the enclosing transaction when one
// is open; xendABORT undoes it. A call refused inside (a rule, a key, a lock) undoes
// only its own change; one that fails part-way (an I/O error) undoes the whole
// transaction, whose handle then ends with DBIERR_INVALIDHNDL (the thread's changes
// are refused with it until then). Other users of the
// directory wait until it ends. Only xilDIRTYREAD is offered; a transaction ends in
// the thread that began it, innermost first; closing its database aborts it. Local SQL
// is not run inside one (Capability not supported).
DBIResult DbiBeginTran(hDBIDb db, eXILType eXIL, hDBIXact* xact);
DBIResult DbiEndTran(hDBIDb db, hDBIXact xact, eXEnd end);

// Tables by name (a bare name, a file name or a path; resolved in the database's
// current directory, case-insensitively).
DBIResult DbiCreateTable(hDBIDb db, bool overwrite, CRTblDesc& desc);
DBIResult DbiDeleteTable(hDBIDb db, const char* tableName, const char* tableType);
// Changes the closed table in place, keeping its records. Exactly one descriptor;
// no save-as, key-violation or problem tables; analyseOnly false. The descriptor
// carries one optional parameter ("LEVEL"), validity checks (crADD) or links (crADD;
// a link is recorded on the master side too).
DBIResult DbiDoRestructure(hDBIDb db, uint16_t descCount, CRTblDesc* desc, const char* saveAs,
                           const char* keyViolName, const char* problemsName,
                           bool analyseOnly);

// Cursors. indexName: the index that orders the cursor (null or "" = primary order).
// Exclusive when share is dbiOPENEXCL or the database was opened exclusively.
DBIResult DbiOpenTable(hDBIDb db, const char* tableName, const char* tableType,
                       const char* indexName, DBIOpenMode mode, DBIShareMode share,
                       hDBICur* cursor);
DBIResult DbiCloseCursor(hDBICur& cursor);
DBIResult DbiGetCursorProps(hDBICur cursor, CURProps& props);
// objDATABASE on a cursor gives the database it was opened through; that handle
// outlives the cursor.
DBIResult DbiGetObjFromObj(hDBIObj obj, DBIOBJType type, hDBIObj& out);
DBIResult DbiGetObjFromObj(hDBICur cursor, DBIOBJType type, hDBIDb& out);
DBIResult DbiGetFieldDescs(hDBICur cursor, std::vector<FLDDesc>& fields);
// index 0 = the index ordering the cursor (the primary index when none is chosen);
// 1..iIndexes = each index of the table.
DBIResult DbiGetIndexDesc(hDBICur cursor, uint16_t index, IDXDesc& desc);
DBIResult DbiGetIndexDescs(hDBICur cursor, std::vector<IDXDesc>& indexes);
// The seqNo-th (1..iValChecks) validity check of the cursor's table.
DBIResult DbiGetVchkDesc(hDBICur cursor, uint16_t seqNo, VCHKDesc& desc);
// Orders the cursor by the named index ("" = primary order), or by the index whose
// fields are fieldNames (names separated by ';').
DBIResult DbiSwitchToIndex(hDBICur cursor, const char* indexName);
DBIResult DbiSwitchToIndexOnFields(hDBICur cursor, const char* fieldNames);

// Moving. The cursor sits before the first record, on a record, or after the last.
DBIResult DbiSetToBegin(hDBICur cursor);
DBIResult DbiSetToEnd(hDBICur cursor);
// Moves and reads; DBIERR_EOF / DBIERR_BOF at either end.
DBIResult DbiGetNextRecord(hDBICur cursor, DbiRecord* record);
DBIResult DbiGetPriorRecord(hDBICur cursor, DbiRecord* record);
// Re-reads the current record.
DBIResult DbiGetRecord(hDBICur cursor, DbiRecord* record);
DBIResult DbiGetRecordCount(hDBICur cursor, int32_t& count);

// Changing. Insert leaves the cursor on the new record; modify and delete act on the
// current record (delete leaves the cursor between the neighbours).
DBIResult DbiInsertRecord(hDBICur cursor, const DbiRecord& record);
DBIResult DbiModifyRecord(hDBICur cursor, const DbiRecord& record);
DBIResult DbiDeleteRecord(hDBICur cursor);
// A new record with every default of the table's validity checks filled in.
DBIResult DbiInitRecord(hDBICur cursor, DbiRecord& record);

// Queries: runs one SQL statement on the database. A statement with results gives a
// read-only answer cursor whose rows are read on demand (its tables stay open, shared,
// until the last row is read or the cursor is closed); rowsAffected is the number of
// rows a change touched. The text is all of `sql` (the string_view form) or the bytes up
// to its NUL; a text holding a NUL is refused ("General parsing error."), never run as
// the part before it.
DBIResult DbiQExecDirect(hDBIDb db, const char* sql, const std::vector<DbiParam>& params,
                         hDBICur* answer, int64_t* rowsAffected);
DBIResult DbiQExecDirect(hDBIDb db, std::string_view sql, const std::vector<DbiParam>& params,
                         hDBICur* answer, int64_t* rowsAffected);

}  // namespace engine
