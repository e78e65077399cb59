/*
 * Turns an input stream into rows whose cells stand in the table's field order, whatever order the
 * input names the fields in. OpenRows picks one of three row sources, and its caller then calls
 * Next until it returns false. CSV columns are matched to fields once, from the header; JSON
 * members are matched by name in each object. Malformed CSV or a bad array throws InputError,
 * while a row that merely does not fit comes back with its problem text set, so that the caller
 * can refuse it and go on.
 */
#include "tools/import_input.h"

#include <nlohmann/json.hpp>

#include "engine/descriptor.h"

namespace tools {

CsvReader::CsvReader(std::istream& in) : in_(in) {}

// Straight from the stream's buffer: a character at a time through istream::get is
// several times slower.
int CsvReader::Get() {
  int c = in_.rdbuf()->sbumpc();
  if (c == EOF) return EOF;
  ++position_;
  return c;
}

int CsvReader::Peek() { return in_.rdbuf()->sgetc(); }

bool CsvReader::Next(CsvRecord& record) {
  if (!started_) {
    started_ = true;
    // A byte-order mark is dropped once, before the first record; otherwise it would become part
    // of the first header name.
    if (Peek() == 0xEF) {
      Get();
      if (Get() != 0xBB || Get() != 0xBF) throw InputError(1, "the file starts with bytes that are not UTF-8");
    }
  }
  // Empty lines between records are no records.
  for (;;) {
    int c = Peek();
    if (c == EOF) return false;
    if (c == '\n') {
      Get();
      ++line_;
    } else if (c == '\r') {
      Get();
      if (Peek() == '\n') Get();
      ++line_;
    } else {
      break;
    }
  }
  record.line = line_;
  record.fields.clear();
  record.raw.clear();
  std::string field;
  for (;;) {
    field.clear();
    int c = Peek();
    if (c == '"') {
      const long opened = line_;
      record.raw += char(Get());
      for (;;) {
        c = Get();
        if (c == EOF)
          throw InputError(opened, "the quoted field that starts on line " + std::to_string(opened) +
                                       " has no closing quote");
        record.raw += char(c);
        if (c == '"') {
          if (Peek() != '"') break;
          record.raw += char(Get());
        } else if (c == '\n' || (c == '\r' && Peek() != '\n')) {
          ++line_;
        }
        if (c != '"') field += char(c);
        else field += '"';
      }
      c = Peek();
      if (c != ',' && c != '\r' && c != '\n' && c != EOF)
        throw InputError(line_, "text after the closing quote of a field (a quote inside a field is written twice)");
    } else {
      while (c != ',' && c != '\r' && c != '\n' && c != EOF) {
        if (c == '"')
          throw InputError(line_, "a quote inside a field that does not start with one (quote the field and write "
                                  "the quote twice)");
        field += char(Get());
        c = Peek();
      }
      record.raw += field;
    }
    record.fields.push_back(field);
    c = Get();
    if (c == ',') {
      record.raw += ',';
      continue;
    }
    // CR LF, LF, a lone CR or the end of the input ends a record, so a last line without a
    // terminator still counts.
    if (c == '\r' && Peek() == '\n') Get();
    if (c != EOF) ++line_;
    return true;
  }
}

namespace {

using Json = nlohmann::json;

// The table field a name denotes: its index, or -1.
int FieldIndex(const std::vector<std::string>& fields, const std::string& name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (engine::SameName(fields[i], name)) return static_cast<int>(i);
  return -1;
}

class CsvRows : public RowSource {
 public:
  CsvRows(std::istream& in, const std::vector<std::string>& fields) : reader_(in), width_(fields.size()) {
    CsvRecord header;
    // An input with no header leaves columns_ empty, and Next then returns no rows rather than
    // failing.
    if (!reader_.Next(header)) return;
    for (const std::string& name : header.fields) {
      int f = FieldIndex(fields, name);
      if (f < 0) throw InputError(header.line, "the header names \"" + name + "\", which is no field of the table");
      for (int seen : columns_)
        if (seen == f) throw InputError(header.line, "the header names the field \"" + name + "\" twice");
      columns_.push_back(f);
    }
  }

  bool Next(InputRow& row) override {
    if (columns_.empty() || !reader_.Next(record_)) return false;
    row.line = record_.line;
    row.raw = std::move(record_.raw);
    row.problem.clear();
    row.cells.assign(width_, Cell{});
    if (record_.fields.size() != columns_.size()) {
      row.problem = "the row has " + std::to_string(record_.fields.size()) + " fields, the header " +
                    std::to_string(columns_.size());
      return true;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
      Cell& cell = row.cells[static_cast<size_t>(columns_[i])];
      // An empty field is a blank value, as `dump` writes one.
      cell.kind = record_.fields[i].empty() ? Cell::kNull : Cell::kText;
      cell.text = std::move(record_.fields[i]);
    }
    return true;
  }

  uint64_t Position() const override { return reader_.Position(); }

 private:
  CsvReader reader_;
  size_t width_;
  // The field index of each CSV column: for fields ID, NAME, PRICE the header PRICE,ID gives {2,
  // 0}, so the row 9.50,7 fills cells 2 and 0 and leaves NAME's cell as Cell{} made it.
  std::vector<int> columns_;
  CsvRecord record_;
};

// An object's members as cells; a member naming no field makes the row a problem.
void JsonCells(const Json& object, const std::vector<std::string>& fields, InputRow& row) {
  row.problem.clear();
  row.cells.assign(fields.size(), Cell{});
  if (!object.is_object()) {
    row.problem = "not a JSON object";
    return;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    int f = FieldIndex(fields, it.key());
    if (f < 0) {
      row.problem = "the object names \"" + it.key() + "\", which is no field of the table";
      return;
    }
    Cell& cell = row.cells[static_cast<size_t>(f)];
    const Json& v = it.value();
    // Integers are tested before numbers in general because is_number() is true for them too: 5
    // becomes kInteger, 5.0 becomes kReal.
    if (v.is_null()) cell.kind = Cell::kNull;
    else if (v.is_boolean()) cell.kind = Cell::kBool, cell.integer = v.get<bool>();
    else if (v.is_number_integer()) cell.kind = Cell::kInteger, cell.integer = v.get<int64_t>();
    else if (v.is_number()) cell.kind = Cell::kReal, cell.real = v.get<double>();
    else if (v.is_string()) cell.kind = Cell::kText, cell.text = v.get<std::string>();
    else {
      row.problem = "the value of \"" + it.key() + "\" is a JSON " + v.type_name() + ", not a field's value";
      return;
    }
  }
}

class JsonLineRows : public RowSource {
 public:
  JsonLineRows(std::istream& in, const std::vector<std::string>& fields) : in_(in), fields_(fields) {}

  bool Next(InputRow& row) override {
    std::string text;
    while (std::getline(in_, text)) {
      position_ += text.size() + 1;
      ++line_;
      if (line_ == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.find_first_not_of(" \t") == std::string::npos) continue;
      row.line = line_;
      row.raw = text;
      // With exceptions off, a parse failure yields a discarded value, so one bad line becomes one
      // refused row and the lines after it are still read.
      Json object = Json::parse(text, nullptr, false);
      if (object.is_discarded()) {
        row.problem = "not a JSON object";
        row.cells.assign(fields_.size(), Cell{});
      } else {
        JsonCells(object, fields_, row);
      }
      return true;
    }
    return false;
  }
  uint64_t Position() const override { return position_; }

 private:
  std::istream& in_;
  std::vector<std::string> fields_;
  long line_ = 0;
  uint64_t position_ = 0;
};

// The array `dump --json` prints, read whole (the line of an object is its position).
class JsonArrayRows : public RowSource {
 public:
  JsonArrayRows(std::istream& in, const std::vector<std::string>& fields) : fields_(fields) {
    try {
      array_ = Json::parse(in);
    } catch (const Json::parse_error& e) {
      throw InputError(0, std::string("not JSON: ") + e.what());
    }
    if (!array_.is_array()) throw InputError(0, "not a JSON array");
  }

  bool Next(InputRow& row) override {
    if (next_ >= array_.size()) return false;
    const Json& object = array_[next_++];
    row.line = static_cast<long>(next_);
    // Written anew from the parsed value, so spacing can differ from the input; Position adds up
    // these lengths and is an estimate, not an offset.
    row.raw = object.dump();
    JsonCells(object, fields_, row);
    done_ += row.raw.size();
    return true;
  }
  uint64_t Position() const override { return done_; }

 private:
  std::vector<std::string> fields_;
  Json array_;
  size_t next_ = 0;
  uint64_t done_ = 0;
};

}  // namespace

InputFormat SniffFormat(std::istream& in) {
  const std::streampos start = in.tellg();
  // A stream that cannot tell its position, such as a pipe, could not be rewound after a look, so
  // it is taken as CSV.
  if (start == std::streampos(-1)) return InputFormat::kCsv;
  int c;
  size_t n = 0;
  while ((c = in.get()) != EOF) {
    // Past a byte-order mark and blanks.
    if (++n <= 3 && (c == 0xEF || c == 0xBB || c == 0xBF)) continue;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
  }
  // Reading to the end sets the fail flag, and seekg would not move while it is set.
  in.clear();
  in.seekg(start);
  return c == '[' ? InputFormat::kJsonArray : c == '{' ? InputFormat::kJsonLines : InputFormat::kCsv;
}

// The stream must outlive the returned source, as CSV and JSON Lines read it row by row. The CSV
// header and the whole JSON array are read here, so their errors come before any row.
std::unique_ptr<RowSource> OpenRows(std::istream& in, InputFormat format, const std::vector<std::string>& fields) {
  if (format == InputFormat::kAuto) format = SniffFormat(in);
  switch (format) {
    case InputFormat::kJsonArray: return std::make_unique<JsonArrayRows>(in, fields);
    case InputFormat::kJsonLines: return std::make_unique<JsonLineRows>(in, fields);
    default: return std::make_unique<CsvRows>(in, fields);
  }
}

}  // namespace tools
