// Helpers shared by the building steps: names copied into the engine's fixed-size
// records, the engine's invalid-parameter error, and clean-up after a failed step.
#pragma once

#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>

#include "component/qrvmessages.h"
#include "host/db/dbtables.h"
#include "host/exceptions.h"

namespace qrvTablewright {

// An engine error (EDBEngineError) raised by the component itself, with context lines
// after the engine's own text for the code: what the engine would raise later, when
// the component can tell beforehand.
[[noreturn]] inline void RaiseEngineError(engine::DBIResult code,
                                          std::initializer_list<std::string> context) {
  char text[engine::DBIMAXMSGLEN + 1] = {};
  engine::DbiGetErrorString(code, text);
  // The first line is the code's own text; later lines would belong to another failure.
  std::string message(text, std::strcspn(text, "\n"));
  for (const std::string& line : context) message += "\n" + line;
  throw host::EDBEngineError(code, message);
}

// The engine's invalid-parameter error, with context lines.
[[noreturn]] inline void RaiseInvalidParameter(std::initializer_list<std::string> context) {
  RaiseEngineError(engine::DBIERR_INVALIDPARAM, context);
}

// The levels the engine gives a table (TableLevel 0 keeps its default); the level step
// refuses any other with the engine's invalid-parameter error.
inline bool EngineLevel(int level) { return level == 3 || level == 4 || level == 5 || level == 7; }

// Copies text into a zero-terminated name field of an engine record; a text that does
// not fit is refused rather than cut (a cut name could address another object).
template <std::size_t N>
void CopyName(char (&field)[N], const std::string& text) {
  if (text.size() > N - 1 || text.find('\0') != std::string::npos)
    RaiseInvalidParameter({messages::NameTooLong(text)});
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

// Opens a temporary table object on the named Paradox table with exclusive access.
inline void OpenExclusive(host::TTable& table, const std::string& databaseName,
                          const std::string& tableName) {
  table.SetTableName(tableName);
  table.SetDatabaseName(databaseName);
  table.SetTableType(host::ttParadox);
  table.SetExclusive(true);
  table.Open();
}

// Runs the clean-up of a step that already failed; an error of the clean-up itself is
// dropped so that the caller sees the error that ended the step.
template <class F>
void FinishAfterFailure(F&& finish) noexcept {
  try {
    finish();
  } catch (...) {
  }
}

}  // namespace qrvTablewright
