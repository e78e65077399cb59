// The rows `tablewright import` reads: the CSV reader's records case by case, the
// matching of a header or a JSON object to the table's fields, and the format sniffing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/import_input.h"

namespace {

using tools::Cell;
using tools::CsvReader;
using tools::CsvRecord;
using tools::InputError;
using tools::InputFormat;
using tools::InputRow;

// An empty error marks a case that reads cleanly: records and lines are compared, and the last two
// members stay at their defaults. Otherwise only errorLine and error count.
struct CsvCase {
  const char* name;
  std::string text;
  std::vector<std::vector<std::string>> records;  // when it reads cleanly
  std::vector<long> lines;                        // the line each record starts on
  long errorLine = 0;                             // when it does not: the line named
  const char* error = "";
};

std::vector<CsvCase> Cases() {
  return {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"CRLF and a lone CR", "a\r\nb\rc\n", {{"a"}, {"b"}, {"c"}}, {1, 2, 3}},
      {"empty fields", ",x,\n", {{"", "x", ""}}, {1}},
      {"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}, {1}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}, {1}},
      {"quoted empty", "\"\",x\n", {{"", "x"}}, {1}},
      {"line breaks inside quotes", "\"one\ntwo\r\nthree\",x\nnext\n", {{"one\ntwo\r\nthree", "x"}, {"next"}}, {1, 4}},
      {"empty lines skipped", "\n\na\n\n\nb\n", {{"a"}, {"b"}}, {3, 6}},
      {"byte-order mark", "\xEF\xBB\xBFid,name\n", {{"id", "name"}}, {1}},
      {"UTF-8 kept as it is", "M\xC3\xBCller,\xE2\x82\xAC\n", {{"M\xC3\xBCller", "\xE2\x82\xAC"}}, {1}},
      {"blanks are data", " a , b \n", {{" a ", " b "}}, {1}},
      {"unbalanced quote", "a\n\"open,b\nc\n", {}, {}, 2, "the quoted field that starts on line 2 has no closing quote"},
      {"text after a closing quote", "\"a\"b,c\n", {}, {}, 1, "text after the closing quote"},
      {"quote inside an unquoted field", "ab,c\"d\n", {}, {}, 1, "a quote inside a field that does not start with one"},
      {"a broken byte-order mark", "\xEF\xBBx\n", {}, {}, 1, "not UTF-8"},
  };
}

TEST(CsvReader, Cases) {
  for (const CsvCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    CsvReader reader(in);
    std::vector<std::vector<std::string>> got;
    std::vector<long> lines;
    try {
      // One record serves all calls, so Next has to replace the fields of the record before;
      // leftovers would show up in got.
      CsvRecord r;
      while (reader.Next(r)) {
        got.push_back(r.fields);
        lines.push_back(r.line);
      }
      EXPECT_STREQ(c.error, "") << "read without the expected error";
      EXPECT_EQ(got, c.records);
      EXPECT_EQ(lines, c.lines);
      // The position counts bytes of the input, with the byte-order mark, the skipped empty lines
      // and the last line end included.
      EXPECT_EQ(reader.Position(), c.text.size());
    } catch (const InputError& e) {
      // An error in a case that expects none ends the whole test here, and the cases after it are
      // not run.
      ASSERT_STRNE(c.error, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_EQ(e.line(), c.errorLine);
    }
  }
}

// The raw text keeps the quotes, the doubled quotes and the line break inside the field, but not
// the line end that closes the record, be it \r\n or \n.
TEST(CsvReader, RawTextIsTheRecordAsWritten) {
  std::istringstream in("1,\"a \"\"b\"\"\nc\"\r\n2,x\n");
  CsvReader reader(in);
  CsvRecord r;
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(r.raw, "1,\"a \"\"b\"\"\nc\"");
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(r.raw, "2,x");
  EXPECT_FALSE(reader.Next(r));
}

// Cells follow this order whatever the input's order, so cells[0] is ID, cells[1] Name and
// cells[2] Price in the tests below.
const std::vector<std::string> kFields = {"ID", "Name", "Price"};

std::vector<InputRow> ReadAll(const std::string& text, InputFormat format) {
  std::istringstream in(text);
  auto rows = tools::OpenRows(in, format, kFields);
  std::vector<InputRow> out;
  InputRow row;
  while (rows->Next(row)) out.push_back(row);
  return out;
}

// Header names match without regard to case: price,id over 1.5,7 gives ID 7 and Price 1.5, while
// Name, which the header leaves out, is absent rather than null. A row of the wrong length carries
// a problem and does not throw.
TEST(Rows, CsvHeaderNamesFieldsInAnyOrderAndSubset) {
  auto rows = ReadAll("price,id\n1.5,7\n,8\n9\n", InputFormat::kCsv);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cells[0].kind, Cell::kText);
  EXPECT_EQ(rows[0].cells[0].text, "7");
  EXPECT_EQ(rows[0].cells[1].kind, Cell::kAbsent);
  EXPECT_EQ(rows[0].cells[2].text, "1.5");
  EXPECT_EQ(rows[1].cells[2].kind, Cell::kNull);  // an empty field is blank
  EXPECT_EQ(rows[1].line, 3);
  EXPECT_EQ(rows[2].problem, "the row has 1 fields, the header 2");
}

TEST(Rows, CsvHeaderErrors) {
  for (auto [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"ID,Colour\n1,red\n", "the header names \"Colour\", which is no field of the table"},
           {"ID,name,NAME\n", "the header names the field \"NAME\" twice"}}) {
    std::istringstream in(text);
    try {
      tools::OpenRows(in, InputFormat::kCsv, kFields);
      ADD_FAILURE() << text;
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_EQ(e.line(), 1);
    }
  }
}

TEST(Rows, JsonLinesAndArrayGiveTypedCells) {
  const std::string object = R"({"id": 7, "name": "Ann", "price": 1.25})";
  for (auto [text, format] : std::vector<std::pair<std::string, InputFormat>>{
           {object + "\n\n" + R"({"ID": null, "Price": true})" + "\nnot json\n" + R"({"Colour": 1})" + "\n" +
                R"({"ID": [1]})" + "\n",
            InputFormat::kJsonLines},
           {"[" + object + "," + R"({"ID": null, "Price": true})" + R"(, 3, {"Colour": 1}, {"ID": [1]}])",
            InputFormat::kJsonArray}}) {
    // Both texts hold the same five elements, so one set of checks serves both formats. The last
    // three (no object, an unknown name, an array as a value) come back as rows with a problem and
    // do not stop the reading.
    auto rows = ReadAll(text, format);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4].problem, "the value of \"ID\" is a JSON array, not a field's value");
    EXPECT_EQ(rows[0].cells[0].kind, Cell::kInteger);
    EXPECT_EQ(rows[0].cells[0].integer, 7);
    EXPECT_EQ(rows[0].cells[1].text, "Ann");
    EXPECT_EQ(rows[0].cells[2].kind, Cell::kReal);
    EXPECT_EQ(rows[0].cells[2].real, 1.25);
    EXPECT_EQ(rows[1].cells[0].kind, Cell::kNull);
    EXPECT_EQ(rows[1].cells[1].kind, Cell::kAbsent);
    EXPECT_EQ(rows[1].cells[2].kind, Cell::kBool);
    EXPECT_EQ(rows[2].problem, "not a JSON object");
    EXPECT_EQ(rows[3].problem, "the object names \"Colour\", which is no field of the table");
    if (format == InputFormat::kJsonLines) {
      EXPECT_EQ(rows[1].line, 3);  // the empty line counts
      EXPECT_EQ(rows[2].raw, "not json");
    } else {
      EXPECT_EQ(rows[1].line, 2);  // the object's position in the array
    }
  }
}

TEST(Rows, FormatSniffedFromTheFirstCharacter) {
  for (auto [text, format] : std::vector<std::pair<std::string, InputFormat>>{
           {"ID\n1\n", InputFormat::kCsv},
           {"\xEF\xBB\xBF  \n[{}]", InputFormat::kJsonArray},
           {"{\"ID\":1}\n", InputFormat::kJsonLines},
           {"", InputFormat::kCsv}}) {
    std::istringstream in(text);
    // A byte-order mark, blanks and line ends are passed over before the character that decides;
    // an input with no such character counts as CSV.
    EXPECT_EQ(tools::SniffFormat(in), format) << text;
    // The rows are read from the same stream afterwards, so it must be back at its start. For the
    // empty text the end-of-file state must be cleared too, or tellg would give -1.
    EXPECT_EQ(in.tellg(), std::streampos(0));
  }
}

}  // namespace
