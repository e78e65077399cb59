// The host framework's exception classes: one hierarchy rooted in std::exception.
#pragma once

#include <exception>
#include <string>

namespace host {

// The general exception class: carries a message, nothing else.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Text-to-number conversion failed ("'x' is not a valid floating point value").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A list index outside 0 .. Count-1 ("List index out of bounds (n)").
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A string-list rule was broken (duplicates refused, insert into a sorted list).
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be read or written by a host class (string lists, streams).
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// Dataset misuse: a precondition of a dataset or building step does not hold.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A database engine call failed: carries the engine's result code and its message.
class EDBEngineError : public EDatabaseError {
 public:
  EDBEngineError(int errorCode, std::string message)
      : EDatabaseError(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// A published property could not be read or written by the host's streaming.
class EFilerError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};

// A package could not be loaded, refused by the loader, or failed while installing.
class EPackageError : public Exception {
 public:
  using Exception::Exception;
};

// An object was used as a class it is not an instance of.
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace host
