// The line check and exec print after the component's message about a statement of a
// file: "note: FILE:LINE:COLUMN: " and, when it can tell, what would have been accepted
// there. The message itself stays exactly as the component gives it.
#pragma once

#include <string>

#include "tools/statement_files.h"

namespace tools {

// The note for `message` about `statement` of `file` ("note: " included, no line end);
// "" when neither a place nor a hint can be told. severalStatements: the file, read as
// one statement, holds more than one (it would split under --script).
std::string StatementNote(const std::string& file, const StatementText& statement, const std::string& message,
                          bool severalStatements);

}  // namespace tools
