/*
 * Joins message and context lines once, at construction, so what() only returns a stored string.
 */
#include "engine/sql/sql_error.h"

namespace engine::sql {

// text_ copies message_ because the parameter is already moved from; message_ must stay declared
// before text_.
SqlError::SqlError(int code, std::string message, std::vector<std::string> context)
    : code_(code), message_(std::move(message)), context_(std::move(context)), text_(message_) {
  for (const std::string& line : context_) text_ += "\n" + line;
}

void ThrowSqlError(int code, std::string message, std::vector<std::string> context) {
  throw SqlError(code, std::move(message), std::move(context));
}

}  // namespace engine::sql
