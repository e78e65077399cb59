/*
 * Turns the text of one data-definition statement into a DdlStatement record. Lexer first cuts the
 * whole text into tokens that end with a kEnd token; Parser then walks that list by recursive
 * descent, looking at most one token past the current one. Keywords are plain words compared in
 * upper case, so a quoted word counts as a name. The first token that does not fit throws, with
 * the token and its line for a grammar error or the column name for a bad type. IsDdl is a
 * separate quick test that must skip blanks and comments the same way as the lexer.
 */
#include "engine/sql/ddl.h"

#include <cctype>
#include <optional>

#include "engine/errors.h"
#include "engine/sql/sql_error.h"
#include "engine/sql/sql_messages.h"

namespace engine::sql {
namespace {

enum class Tok { kEnd, kWord, kQuoted, kNumber, kPunct, kParam };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // word as written, quoted text without quotes, the punctuation
  int line = 1;
};

// The cast matters: passing a negative char to the <cctype> functions is undefined, and bytes
// above 127 are negative where char is signed.
bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// '$' and '#' may follow the first character but not start a word. IsDdl uses the same test to
// find the end of the first keyword.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// Folds a to z only, so keyword tests do not depend on the locale and other bytes stay as they
// are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Splits the statement into tokens; blanks and comments ("--" to the end of the line,
// "/* ... */") separate tokens.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Each pass of the loop skips blanks, notes the line and reads one token, so a token carries the
  // line it starts on.
  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      SkipBlanks();
      Token t;
      t.line = line_;
      if (pos_ >= text_.size()) {
        // The closing kEnd token is pushed even for empty text. Parser relies on it: Peek and Next
        // stop there instead of running off the list.
        out.push_back(t);
        return out;
      }
      char c = text_[pos_];
      if (IsWordStart(c)) {
        size_t start = pos_;
        while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
        t.kind = Tok::kWord;
        t.text = std::string(text_.substr(start, pos_ - start));
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        size_t start = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        // A number must end at a blank or punctuation. "12ab" is refused with "a" as the reported
        // token, not split into 12 and ab.
        if (pos_ < text_.size() && IsWordChar(text_[pos_])) Fail(std::string(1, text_[pos_]));
        t.kind = Tok::kNumber;
        t.text = std::string(text_.substr(start, pos_ - start));
      } else if (c == '"' || c == '\'') {
        t.kind = Tok::kQuoted;
        t.text = ReadQuoted(c);
      } else if (c == '?' || (c == ':' && pos_ + 1 < text_.size() && IsWordStart(text_[pos_ + 1]))) {
        // A parameter gets its own message here, before the parser sees it. A ':' that no word
        // follows is not a parameter and ends in Fail below.
        ThrowSqlError(messages::kParsingError, messages::ParsingError(),
                      {messages::ParametersInDdl()});
      } else if (c == '(' || c == ')' || c == ',' || c == '.' || c == ';') {
        t.kind = Tok::kPunct;
        t.text = std::string(1, c);
        ++pos_;
      } else {
        Fail(std::string(1, c));
      }
      out.push_back(std::move(t));
    }
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (static_cast<unsigned char>(c) <= ' ') {
        ++pos_;
      } else if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        size_t end = text_.find("*/", pos_ + 2);
        // Fails before the lines of the comment are counted, so the error names the line where the
        // comment opens.
        if (end == std::string_view::npos) Fail("/*");
        // The jump to the end of the comment bypasses the newline branch above, so its newlines
        // are counted here; otherwise later errors would name too small a line.
        for (size_t i = pos_; i < end; ++i)
          if (text_[i] == '\n') ++line_;
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  // A quoted name; a doubled quote inside stands for one quote character.
  std::string ReadQuoted(char quote) {
    std::string out;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) Fail(std::string(1, quote));
      char c = text_[pos_++];
      if (c == quote) {
        // Two quote characters in a row add one and reading goes on; a single one ends the name.
        // "a""b" gives a"b.
        if (pos_ < text_.size() && text_[pos_] == quote) {
          out += quote;
          ++pos_;
          continue;
        }
        return out;
      }
      out += c;
    }
  }

  [[noreturn]] void Fail(const std::string& token) {
    ThrowSqlError(messages::kParsingError, messages::ParsingError(),
                  {messages::TokenContext(token), messages::LineContext(line_)});
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

constexpr int kDefaultMemoSize = 10;  // in-record bytes of a memo or formatted memo
constexpr int kDefaultBinarySize = 0; // binary, OLE and graphic keep nothing inline

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Reads one statement, then an optional ';', and requires the end. Text such as "DROP TABLE a;
  // DROP TABLE b" fails at the second DROP with the general SQL error, not the parsing error.
  DdlStatement Statement() {
    DdlStatement result = ParseStatement();
    if (IsPunct(";")) Next();
    if (Peek().kind != Tok::kEnd)
      ThrowSqlError(messages::kGeneralSqlError, messages::GeneralSqlError(),
                    {messages::OneStatementOnly(), messages::TokenContext(Display(Peek()))});
    return result;
  }

 private:
  // Chooses the statement from its leading keywords. UNIQUE, ASC and DESC commit the parse to an
  // index, so CREATE UNIQUE TABLE fails at TABLE.
  DdlStatement ParseStatement() {
    if (AcceptKeyword("CREATE")) {
      if (AcceptKeyword("TABLE")) return CreateTable();
      CreateIndexStmt index;
      if (AcceptKeyword("UNIQUE")) index.unique = true;
      // ASC is the default order: the word is consumed and changes nothing.
      if (AcceptKeyword("ASC")) {
      } else if (AcceptKeyword("DESC")) {
        index.descending = true;
      }
      ExpectKeyword("INDEX");
      return CreateIndex(std::move(index));
    }
    if (AcceptKeyword("DROP")) {
      if (AcceptKeyword("TABLE")) return DropTableStmt{Table()};
      ExpectKeyword("INDEX");
      return DropIndex();
    }
    if (AcceptKeyword("ALTER")) {
      ExpectKeyword("TABLE");
      return AlterTable();
    }
    Unexpected();
  }

  CreateTableStmt CreateTable() {
    CreateTableStmt stmt;
    stmt.table = Table();
    ExpectPunct("(");
    bool haveKey = false;
    do {
      // PRIMARY as a bare word starts the key clause wherever it stands in the list. A column of
      // that name has to be quoted.
      if (IsKeyword("PRIMARY")) {
        Next();
        ExpectKeyword("KEY");
        // KEY has been consumed by now, so stepping back one token makes the error show KEY itself
        // rather than what follows it.
        if (haveKey) Unexpected(1);
        haveKey = true;
        stmt.primaryKey = NameList();
      } else {
        stmt.columns.push_back(Column());
      }
    } while (AcceptPunct(","));
    ExpectPunct(")");
    return stmt;
  }

  CreateIndexStmt CreateIndex(CreateIndexStmt stmt) {
    stmt.name = Name();
    ExpectKeyword("ON");
    stmt.table = Table();
    stmt.columns = NameList();
    return stmt;
  }

  // table.name or table.PRIMARY; a bare table name may carry its extension
  // (emp.DB.name), a quoted one is one token ("emp.DB".name).
  DropIndexStmt DropIndex() {
    DropIndexStmt stmt;
    std::vector<Token> parts;
    parts.push_back(NameToken());
    while (AcceptPunct(".")) parts.push_back(NameToken());
    // The list holds the names between the dots. Two are table and index, three are table,
    // extension and index: emp.DB.name gives table "emp.DB" and index "name". A quoted first part
    // already holds its extension, so three parts are refused there.
    if (parts.size() < 2 || parts.size() > 3 || (parts.size() == 3 && parts[0].kind == Tok::kQuoted))
      throw EngineError(ErrorCode::kInvalidIndexName)
          .WithDetail(messages::TokenContext(Display(parts.back())));
    const Token& last = parts.back();
    stmt.table.name = parts[0].text;
    if (parts.size() == 3) stmt.table.name += "." + parts[1].text;
    stmt.name = last.text;
    // Only the bare word means the primary key; a quoted "PRIMARY" is an ordinary index name.
    stmt.primary = last.kind == Tok::kWord && Upper(last.text) == "PRIMARY";
    return stmt;
  }

  AlterTableStmt AlterTable() {
    AlterTableStmt stmt;
    stmt.table = Table();
    // Each clause needs its own ADD or DROP after the comma. The clauses keep their written order,
    // on which running them depends.
    do {
      AlterClause clause;
      if (AcceptKeyword("ADD")) {
        clause.add = true;
        clause.column = Column();
      } else if (AcceptKeyword("DROP")) {
        clause.dropName = Name();
      } else {
        Unexpected();
      }
      stmt.clauses.push_back(std::move(clause));
    } while (AcceptPunct(","));
    return stmt;
  }

  // Reads a name, a type word and an optional list of whole numbers in parentheses. SetType
  // decides whether that list suits the type.
  ColumnDef Column() {
    ColumnDef col;
    col.name = Name();
    if (Peek().kind != Tok::kWord) Unexpected();
    std::string type = Upper(Next().text);
    std::vector<int> dims;
    if (AcceptPunct("(")) {
      do {
        if (Peek().kind != Tok::kNumber) InvalidType(col.name);
        const std::string& digits = Next().text;
        // Six digits at most keep std::stoi well inside int. The test counts characters, so
        // 0000001 is refused too.
        if (digits.size() > 6) InvalidType(col.name);
        dims.push_back(std::stoi(digits));
      } while (AcceptPunct(","));
      ExpectPunct(")");
    }
    SetType(col, type, dims);
    return col;
  }

  // Checks the dimensions against the type and fills in type, size, scale and blobSubtype. A
  // branch that accepts returns; an unknown type word falls through to InvalidType at the end.
  // Dimensions cannot be negative, since the lexer has no token for a minus sign, so several tests
  // look at upper limits alone.
  void SetType(ColumnDef& col, const std::string& type, const std::vector<int>& dims) {
    struct Plain { const char* word; SqlType type; };
    static constexpr Plain kPlain[] = {
        {"SMALLINT", SqlType::kSmallint}, {"INTEGER", SqlType::kInteger},
        {"DATE", SqlType::kDate},         {"BOOLEAN", SqlType::kBoolean},
        {"TIME", SqlType::kTime},         {"TIMESTAMP", SqlType::kTimestamp},
        {"MONEY", SqlType::kMoney},       {"AUTOINC", SqlType::kAutoinc},
    };
    for (const Plain& p : kPlain) {
      if (type != p.word) continue;
      // These types take no dimensions at all, so INTEGER(4) is an invalid type.
      if (!dims.empty()) InvalidType(col.name);
      col.type = p.type;
      return;
    }
    if (type == "VARCHAR" || type == "CHARACTER" || type == "CHAR") {
      if (dims.size() != 1 || dims[0] < 1 || dims[0] > 255) InvalidType(col.name);
      col.type = type == "VARCHAR" ? SqlType::kVarchar : SqlType::kCharacter;
      col.size = dims[0];
      return;
    }
    if (type == "BYTES") {
      if (dims.size() != 1 || dims[0] < 1 || dims[0] > 255) InvalidType(col.name);
      col.type = SqlType::kBytes;
      col.size = dims[0];
      return;
    }
    if (type == "FLOAT" || type == "NUMERIC") {
      // Stored as a plain Number: the dimensions are checked, not kept.
      if (dims.size() == 1 || dims.size() > 2) InvalidType(col.name);
      // With two dimensions the first is the precision, 1 to 32, and the second may not exceed it:
      // NUMERIC(10,2) passes, NUMERIC(2,10) does not. One dimension alone is refused, none is
      // fine.
      if (dims.size() == 2 && (dims[0] < 1 || dims[0] > 32 || dims[1] > dims[0]))
        InvalidType(col.name);
      col.type = type == "FLOAT" ? SqlType::kFloat : SqlType::kNumeric;
      return;
    }
    if (type == "DECIMAL") {
      // DECIMAL needs both dimensions, and unlike NUMERIC it keeps them: DECIMAL(10,2) gives size
      // 10 and scale 2.
      if (dims.size() != 2 || dims[0] < 1 || dims[0] > 32 || dims[1] > dims[0])
        InvalidType(col.name);
      col.type = SqlType::kDecimal;
      col.size = dims[0];
      col.scale = dims[1];
      return;
    }
    if (type == "BLOB") {
      col.type = SqlType::kBlob;
      if (dims.size() > 2) InvalidType(col.name);
      // BLOB(k) names the subtype and takes its default in-record size; BLOB alone
      // is a memo.
      col.blobSubtype = dims.size() == 2 ? dims[1] : dims.size() == 1 ? dims[0] : 1;
      // ToFieldDesc indexes an array with the subtype, so the range 1 to 5 must hold from here on.
      if (col.blobSubtype < 1 || col.blobSubtype > 5) InvalidType(col.name);
      bool memo = col.blobSubtype == 1 || col.blobSubtype == 3;
      if (dims.size() == 2) {
        col.size = dims[0];
        // The in-record size may be 0 to 240, but a plain memo needs at least 1. BLOB(0,2) is
        // accepted and BLOB(0,1) is not; BLOB(3) gets subtype 3 with size 10.
        if (col.size > 240 || (col.blobSubtype == 1 && col.size < 1)) InvalidType(col.name);
      } else {
        col.size = memo ? kDefaultMemoSize : kDefaultBinarySize;
      }
      return;
    }
    InvalidType(col.name);
  }

  std::vector<std::string> NameList() {
    std::vector<std::string> names;
    ExpectPunct("(");
    do names.push_back(Name());
    while (AcceptPunct(","));
    ExpectPunct(")");
    return names;
  }

  // A table reference: a quoted name (file name or path), or a bare name that may
  // carry an extension (PARTS.DB).
  TableRef Table() {
    TableRef ref;
    const Token& t = Peek();
    if (t.kind == Tok::kQuoted) {
      ref.name = Next().text;
    } else if (t.kind == Tok::kWord) {
      ref.name = Next().text;
      // The dot is taken only when a bare word other than PRIMARY follows. Otherwise it stays
      // unread for the caller.
      if (IsPunct(".") && Peek(1).kind == Tok::kWord && !IsKeywordAt(1, "PRIMARY")) {
        Next();
        ref.name += "." + Next().text;
      }
    } else {
      Unexpected();
    }
    if (ref.name.empty()) Unexpected();
    return ref;
  }

  Token NameToken() {
    const Token& t = Peek();
    // The lexer lets an empty quoted name through, so it is refused here.
    if ((t.kind != Tok::kWord && t.kind != Tok::kQuoted) || t.text.empty()) Unexpected();
    return Next();
  }
  std::string Name() { return NameToken().text; }

  // Looking past the end gives the kEnd token, so callers need no bounds test.
  const Token& Peek(size_t ahead = 0) const {
    size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
    return tokens_[i];
  }
  // Returns the current token and steps on, but stays on kEnd. The reference points into tokens_,
  // which does not change while parsing, so it stays valid after later steps.
  const Token& Next() {
    const Token& t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  bool IsKeywordAt(size_t ahead, const char* word) const {
    const Token& t = Peek(ahead);
    return t.kind == Tok::kWord && Upper(t.text) == word;
  }
  bool IsKeyword(const char* word) const { return IsKeywordAt(0, word); }
  bool AcceptKeyword(const char* word) {
    if (!IsKeyword(word)) return false;
    Next();
    return true;
  }
  void ExpectKeyword(const char* word) {
    if (!AcceptKeyword(word)) Unexpected();
  }
  bool IsPunct(const char* p) const { return Peek().kind == Tok::kPunct && Peek().text == p; }
  bool AcceptPunct(const char* p) {
    if (!IsPunct(p)) return false;
    Next();
    return true;
  }
  void ExpectPunct(const char* p) {
    if (!AcceptPunct(p)) Unexpected();
  }

  static std::string Display(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "end of statement";
      case Tok::kQuoted: return "\"" + t.text + "\"";
      default: return t.text;
    }
  }

  // Reports the token `back` places before the current one, with that token's own line.
  [[noreturn]] void Unexpected(size_t back = 0) {
    const Token& t = tokens_[pos_ >= back ? pos_ - back : 0];
    ThrowSqlError(messages::kParsingError, messages::ParsingError(),
                  {messages::TokenContext(Display(t)), messages::LineContext(t.line)});
  }
  [[noreturn]] static void InvalidType(const std::string& column) {
    throw EngineError(ErrorCode::kInvalidFieldType, "", column);
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

}  // namespace

// Reads no further than the first word. Empty text and an unterminated comment give false.
bool IsDdl(std::string_view sql) {
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && static_cast<unsigned char>(sql[i]) <= ' ') ++i;
    if (sql.substr(i, 2) == "--") {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (sql.substr(i, 2) == "/*") {
      size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else {
      break;
    }
  }
  size_t start = i;
  while (i < sql.size() && IsWordChar(sql[i])) ++i;
  std::string word = Upper(sql.substr(start, i - start));
  return word == "CREATE" || word == "DROP" || word == "ALTER";
}

// The whole text is cut into tokens before parsing starts, so a bad character near the end is
// reported ahead of a grammar error near the beginning.
DdlStatement ParseDdl(std::string_view sql) {
  Parser parser(Lexer(sql).Run());
  return parser.Statement();
}

}  // namespace engine::sql
