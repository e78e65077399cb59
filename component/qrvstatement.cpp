/*
 * Joins lines before the phrase is tested, so CREATE and TABLE on neighbouring lines still match,
 * but two blanks between them do not.
 */
#include "component/qrvstatement.h"

#include "host/sysutils.h"

namespace qrvTablewright {

std::string JoinStatementLines(const host::TStrings& Lines) {
  std::string text;
  for (int i = 0; i < Lines.Count(); ++i) {
    if (i > 0) text += ' ';
    text += Lines[i];
  }
  return text;
}

bool IsCreateTableStatement(const std::string& Text) {
  return host::Pos("CREATE TABLE", host::UpperCase(Text)) > 0;
}

}  // namespace qrvTablewright
