#include "tools/statement_notes.h"

#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tools {

namespace {

// The texts of the hints, one place.
constexpr const char* kDefaultHint = "DEFAULT takes digits or a double-quoted text without blanks";
constexpr const char* kCheckHint = "CHECK takes a column with > and < and whole numbers of digits, joined by AND";
constexpr const char* kReferencesHint = "REFERENCES takes a table name and one column in parentheses";
constexpr const char* kEndHint = "the statement ends with the ) that closes its column list";
constexpr const char* kSemicolonHint =
    "the statement ends with the ) that closes its column list; a ';' ends statements only with --script";
constexpr const char* kOneStatementHint = "a statement file holds one statement; use --script for several";

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Offsets in the statement as ExecSQL joins it (lines joined with one blank) and their
// place in the file.
class JoinedText {
 public:
  explicit JoinedText(const StatementText& statement) : firstLine_(statement.line) {
    for (size_t i = 0; i < statement.lines.size(); ++i) {
      if (i) text_ += ' ';
      starts_.push_back(text_.size());
      text_ += statement.lines[i];
    }
    // Lines before the statement's first line that is not blank belong to it too.
    firstLine_ -= LeadingBlankLines(statement);
  }
  const std::string& text() const { return text_; }
  // "LINE:COLUMN" (both from 1) of the byte at offset.
  std::string Place(size_t offset) const {
    size_t line = 0;
    while (line + 1 < starts_.size() && starts_[line + 1] <= offset) ++line;
    const size_t column = offset - (starts_.empty() ? 0 : starts_[line]) + 1;
    return std::to_string(firstLine_ + int(line)) + ":" + std::to_string(column);
  }

 private:
  static int LeadingBlankLines(const StatementText& statement) {
    int n = 0;
    for (const std::string& line : statement.lines) {
      if (line.find_first_not_of(" \t\r") != std::string::npos) return n;
      ++n;
    }
    return 0;  // all blank: the statement's line is its first
  }
  std::string text_;
  std::vector<size_t> starts_;
  int firstLine_;
};

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Offsets of `word` in text standing as a whole word.
std::vector<size_t> WordOffsets(const std::string& text, const std::string& word) {
  std::vector<size_t> out;
  if (word.empty()) return out;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || !WordChar(text[at - 1]);
    const size_t end = at + word.size();
    if (before && (end == text.size() || !WordChar(text[end]))) out.push_back(at);
  }
  return out;
}

// The item that starts at `at`: up to a ',' outside parentheses and quotes, or the end.
std::string ItemAt(const std::string& text, size_t at) {
  int depth = 0;
  char quote = 0;
  size_t end = at;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  return text.substr(at, end - at);
}

// What the failing item's clauses say would have been accepted.
std::string ItemHint(const std::string& item) {
  const std::string upper = Upper(item);
  if (!WordOffsets(upper, "DEFAULT").empty()) return kDefaultHint;
  if (!WordOffsets(upper, "CHECK").empty()) return kCheckHint;
  if (!WordOffsets(upper, "REFERENCES").empty()) return kReferencesHint;
  return "";
}

struct Finding {
  std::optional<size_t> offset;
  std::string hint;
};

std::string Quoted(const std::string& message) {
  static const std::regex quoted("\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(message, m, quoted) ? m[1].str() : "";
}

Finding Find(const std::string& text, const std::string& message) {
  Finding f;
  std::smatch m;
  static const std::regex nul("holds a NUL byte at offset ([0-9]+)");
  static const std::regex foundNear("Found near : (.*)");
  const std::string firstLine = message.substr(0, message.find('\n'));
  if (std::regex_search(message, m, nul)) {
    f.offset = std::stoul(m[1].str());
  } else if (std::regex_search(firstLine, m, foundNear)) {
    const std::string near = m[1].str();
    const size_t at = near.empty() ? std::string::npos : text.find(near);
    if (at != std::string::npos) {
      f.offset = at;
      f.hint = ItemHint(ItemAt(text, at));
    }
  } else if (firstLine.find("Unknown column") != std::string::npos) {
    // Not a column, so its first place is where it is used.
    const auto at = WordOffsets(text, Quoted(firstLine));
    if (!at.empty()) f.offset = at.front();
  } else if (firstLine.starts_with("Duplicate column") || firstLine.find("already") != std::string::npos) {
    // The second of the two places is the one refused.
    const auto at = WordOffsets(text, Quoted(firstLine));
    if (!at.empty()) f.offset = at.back();
  } else if (firstLine.find("tablename") != std::string::npos) {
    const size_t create = Upper(text).find("CREATE TABLE");
    if (create != std::string::npos) {
      size_t name = text.find_first_not_of(' ', create + 12);
      const std::string bad = Quoted(firstLine);
      if (!bad.empty() && name != std::string::npos) name = text.find(bad, name);
      if (name != std::string::npos && name < text.size()) f.offset = name;
    }
  } else if (firstLine.starts_with("Statement should end with")) {
    const size_t last = text.find_last_not_of(' ');
    if (last != std::string::npos) {
      f.offset = last;
      f.hint = text[last] == ';' ? kSemicolonHint : kEndHint;
    }
  } else if (firstLine.starts_with("Parse error: unable to find")) {
    const size_t create = Upper(text).find("CREATE");
    if (create != std::string::npos) f.offset = create;
  }
  return f;
}

}  // namespace

std::string StatementNote(const std::string& file, const StatementText& statement, const std::string& message,
                          bool severalStatements) {
  const JoinedText joined(statement);
  Finding f = Find(joined.text(), message);
  // Several statements read as one explain most errors better than anything else.
  if (severalStatements) f.hint = kOneStatementHint;
  if (!f.offset && f.hint.empty()) return "";
  std::string note = "note: " + file;
  if (f.offset) note += ":" + joined.Place(*f.offset);
  if (!f.hint.empty()) note += ": " + f.hint;
  return note;
}

}  // namespace tools
