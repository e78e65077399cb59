// Statement files as check and exec read them: the file's lines, and with --script the
// statements it holds.
#pragma once

#include <string>
#include <vector>

namespace host {
class TStrings;
class TStringList;
}  // namespace host

namespace tools {

// Reads a file ("-": standard input) into lines as the host's string list does, with a
// UTF-8 byte-order mark at its start dropped. A directory or a file that cannot be read
// throws EFOpenError.
void ReadStatementFile(const std::string& name, host::TStringList& lines);

// One statement of a file: its lines, which ExecSQL joins with blanks, and the number
// (from 1) of the file's line it starts on (its first line that is not blank).
struct StatementText {
  int line = 1;
  std::vector<std::string> lines;
};

// The statements of a file: the whole file, or with script the pieces ending in a ';'
// that ends a line outside quotes (the ';' itself dropped; blank pieces skipped).
std::vector<StatementText> SplitStatements(const host::TStrings& lines, bool script);

}  // namespace tools
