// The rows `tablewright import` reads: CSV (RFC 4180), JSON Lines, or the JSON array
// `dump --json` prints, each turned into one cell per field of the target table.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

// Input that cannot be read on: the reader cannot find the next row (an unbalanced
// quote, a header naming no field). `line` is where the fault was found (0: none).
class InputError : public std::runtime_error {
 public:
  InputError(long line, const std::string& message) : std::runtime_error(message), line_(line) {}
  long line() const { return line_; }

 private:
  long line_;
};

// One CSV record: its fields, the line it starts on and its text as read (without the
// line end), for the reject file.
struct CsvRecord {
  long line = 0;
  std::vector<std::string> fields;
  std::string raw;
};

// RFC 4180 records from a stream: fields separated by ',', records ending at CR LF, LF
// or a lone CR; a field in double quotes may hold commas, line ends and quotes written
// twice. A UTF-8 byte-order mark at the start is skipped, and so are empty lines.
// Strict where a guess could shift data between fields: a quote inside an unquoted
// field, text after a closing quote and a quote left open at the end throw InputError.
class CsvReader {
 public:
  explicit CsvReader(std::istream& in);
  // The next record; false at the end of the input.
  bool Next(CsvRecord& record);
  // Bytes consumed so far.
  uint64_t Position() const { return position_; }

 private:
  int Get();
  int Peek();
  std::istream& in_;
  long line_ = 1;
  uint64_t position_ = 0;
  bool started_ = false;
};

// A value as the input gives it. Text is UTF-8.
struct Cell {
  enum Kind { kAbsent, kNull, kText, kInteger, kReal, kBool };
  Kind kind = kAbsent;
  std::string text;
  int64_t integer = 0;
  double real = 0;
};

// One input row: a cell per table field (kAbsent for fields the input does not name),
// or `problem` when the row cannot be matched to the fields (it is then refused).
struct InputRow {
  long line = 0;  // the line the row starts on; in a JSON array, the object's position
  std::string raw;
  std::vector<Cell> cells;
  std::string problem;
};

enum class InputFormat { kAuto, kCsv, kJsonLines, kJsonArray };

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next row; false at the end. Throws InputError when the input cannot go on.
  virtual bool Next(InputRow& row) = 0;
  // Bytes of the input consumed so far (for the progress display).
  virtual uint64_t Position() const = 0;
};

// The format of a seekable input by its first character that is not blank (after a
// byte-order mark): '[' a JSON array, '{' JSON Lines, anything else CSV; the stream is
// left where it was. An input that cannot seek (a pipe) is taken as CSV.
InputFormat SniffFormat(std::istream& in);

// Rows of `in` for a table with these field names (matched without regard to ASCII
// case); kAuto: SniffFormat. A CSV header naming no field of the table, or one twice,
// throws InputError.
std::unique_ptr<RowSource> OpenRows(std::istream& in, InputFormat format, const std::vector<std::string>& fields);

}  // namespace tools
