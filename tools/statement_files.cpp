/*
 * Reads a statement file into lines and cuts those lines into statements that remember where they
 * began. ReadStatementFile fills the string list, which SplitStatements then walks once, keeping
 * the open quote from line to line.
 */
#include "tools/statement_files.h"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/classes.h"
#include "host/exceptions.h"
#include "host/host_messages.h"

namespace tools {

namespace {

constexpr const char* kStdinName = "-";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

void ReadStatementFile(const std::string& name, host::TStringList& lines) {
  if (name == kStdinName) {
    std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) throw host::EFOpenError(host::messages::CannotOpenFile(name));
    lines.SetText(data);
  } else {
    // The error_code form doesn't throw: a name that can't be examined counts as no directory and
    // goes on to LoadFromFile.
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec))
      throw host::EFOpenError(host::messages::CannotOpenFile(name));
    lines.LoadFromFile(name);
  }
  // Editors on other systems start UTF-8 files with a byte-order mark; it is no part of
  // the statement.
  if (lines.Count() > 0 && lines[0].starts_with(kUtf8Bom)) lines.SetStrings(0, lines[0].substr(kUtf8Bom.size()));
}

std::vector<StatementText> SplitStatements(const host::TStrings& lines, bool script) {
  std::vector<StatementText> out;
  StatementText current;
  bool blank = true;
  // Pieces without any non-blank line are dropped, and the state is reset for the next one either
  // way.
  auto finish = [&] {
    if (!blank) out.push_back(current);
    current.lines.clear();
    blank = true;
  };
  char quote = 0;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string line = lines[i];
    if (script) {
      // Quotes may span lines; a ';' counts only as the line's last non-blank character.
      for (char c : line) {
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
          quote = c;
        }
      }
      const std::size_t end = line.find_last_not_of(" \t\r");
      if (!quote && end != std::string::npos && line[end] == ';') {
        // Removes the ';' and any blanks after it. A line holding only ";" is then empty and
        // doesn't make the piece count as filled.
        line.erase(end);
        if (blank && line.find_first_not_of(" \t\r") != std::string::npos) blank = false, current.line = i + 1;
        current.lines.push_back(line);
        finish();
        continue;
      }
    }
    if (blank && line.find_first_not_of(" \t\r") != std::string::npos) blank = false, current.line = i + 1;
    current.lines.push_back(line);
  }
  // In a script, text after the last ';' still becomes a statement. Without script the file gives
  // exactly one entry, even when it is empty.
  if (script)
    finish();
  else
    out.push_back(current);
  return out;
}

}  // namespace tools
