// The .VAL file in the descriptor's terms: its checks and links read into a table
// descriptor, and the file a descriptor's checks and links make. Check values move
// through the record codec, so they are typed values here and record bytes in the file.
#pragma once

#include <string>
#include <vector>

#include "engine/descriptor.h"
#include "engine/format/header.h"
#include "engine/format/val.h"

namespace engine {

// Adds the checks and links of `val` to desc.checks and desc.links (desc.fields must
// be the table's fields). A check on a field the table does not have, or a value of
// another size than its field, throws EngineError kFileCorrupt naming desc.name and
// `file`. Links where the table is the detail come first, then those where it is the
// master (fields = its key, otherFields = the detail's fields). Text is in codePage
// (0 = desc.codePage), as OpenOptions::codePage.
void ReadValInto(const format::ValFile& val, TableDesc& desc, const std::string& file, int codePage = 0);

// The .VAL of a table whose .DB header is `db`: desc's checks (one entry per field,
// in field order) and links, the supporting index of each detail link named as
// Paradox names it unless the link names its own. A value that does not fit its
// field throws EngineError kInvalidParam naming the table and field.
format::ValFile MakeVal(const format::FileHeader& db, const TableDesc& desc);

}  // namespace engine
