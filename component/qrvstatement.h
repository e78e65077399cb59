// How the component reads its SQL text: the lines joined into one statement, and the test
// that sends a statement to the component's own analysis instead of the engine.
#pragma once

#include <string>

#include "host/classes.h"

namespace qrvTablewright {

// The lines joined with one blank (code 32) between lines; nothing else is changed.
std::string JoinStatementLines(const host::TStrings& Lines);

// True when the upper-cased text contains "CREATE TABLE" anywhere: such a text goes to
// Parse; any other text runs on the engine unchanged.
bool IsCreateTableStatement(const std::string& Text);

}  // namespace qrvTablewright
