// How local SQL reports a failure: the engine's code, its message, and context lines
// (Token:, Field:, Line Number:) that the engine shows below the message.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace engine::sql {

class SqlError : public std::exception {
 public:
  SqlError(int code, std::string message, std::vector<std::string> context);
  int Code() const noexcept { return code_; }
  const std::string& Message() const noexcept { return message_; }
  const std::vector<std::string>& Context() const noexcept { return context_; }
  // The message and the context lines, one per line.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string message_;
  std::vector<std::string> context_;
  std::string text_;
};

[[noreturn]] void ThrowSqlError(int code, std::string message,
                                std::vector<std::string> context = {});

}  // namespace engine::sql
