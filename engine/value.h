// Field values as the table API moves them: typed, with blank (Paradox's NULL) as a
// state of its own, never raw record bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace engine {

// A calendar day: day 1 = 0001-01-01 of the proleptic Gregorian calendar.
struct Date {
  int32_t day = 0;
  static Date FromYmd(int year, int month, int day);
  void ToYmd(int* year, int* month, int* day) const;
  bool operator==(const Date&) const = default;
};

// Milliseconds since midnight.
struct Time {
  int32_t ms = 0;
  bool operator==(const Time&) const = default;
};

// Day number (as Date) times 86,400,000 plus the milliseconds of the day.
struct Timestamp {
  double ms = 0;
  bool operator==(const Timestamp&) const = default;
};

// A BCD value as decimal text: optional '-', digits, optional '.' and decimals
// ("-1.23"). Written with the field's number of decimals.
struct Bcd {
  std::string text;
  bool operator==(const Bcd&) const = default;
};

using Bytes = std::vector<uint8_t>;

// One field value. Which alternative a field type takes:
//   Alpha, Memo, FmtMemo -> std::string (bytes in the table's code page)
//   Short, Long, Autoinc -> int32_t      Money, Number -> double
//   Logical -> bool    Date -> Date    Time -> Time    Timestamp -> Timestamp
//   BCD -> Bcd         Bytes, Binary, OLE, Graphic -> Bytes
// Graphic and OLE values are the picture/object bytes without the 8-byte prefix the
// BLOB file stores in front of them.
class Value {
 public:
  Value() = default;  // blank
  static Value Blank() { return Value(); }
  Value(int32_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(Date v) : v_(v) {}
  Value(Time v) : v_(v) {}
  Value(Timestamp v) : v_(v) {}
  Value(Bcd v) : v_(std::move(v)) {}

  bool IsBlank() const { return std::holds_alternative<std::monostate>(v_); }
  template <typename T>
  bool Is() const { return std::holds_alternative<T>(v_); }
  // Throw std::bad_variant_access when the value holds another alternative.
  int32_t AsInt() const { return std::get<int32_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  bool AsBool() const { return std::get<bool>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const Bytes& AsBytes() const { return std::get<Bytes>(v_); }
  Date AsDate() const { return std::get<Date>(v_); }
  Time AsTime() const { return std::get<Time>(v_); }
  Timestamp AsTimestamp() const { return std::get<Timestamp>(v_); }
  const Bcd& AsBcd() const { return std::get<Bcd>(v_); }

  // Replace the value in place: a string or byte value already held keeps its storage,
  // so decoding record after record into the same Value does not allocate.
  void SetBlank() { v_.emplace<std::monostate>(); }
  void SetString(const char* data, size_t size) {
    if (auto* s = std::get_if<std::string>(&v_)) s->assign(data, size);
    else v_.emplace<std::string>(data, size);
  }
  // The string this value holds, made an empty one first if it holds something else:
  // for decoders that fill the storage in place.
  std::string& StringStorage() {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    return v_.emplace<std::string>();
  }
  void SetBytes(const uint8_t* data, size_t size) {
    if (auto* b = std::get_if<Bytes>(&v_)) b->assign(data, data + size);
    else v_.emplace<Bytes>(data, data + size);
  }
  template <typename T>
  void Set(T v) {
    if (auto* p = std::get_if<T>(&v_)) *p = v;
    else v_.template emplace<T>(v);
  }

  bool operator==(const Value&) const = default;

  using Variant = std::variant<std::monostate, int32_t, double, bool, std::string, Bytes,
                               Date, Time, Timestamp, Bcd>;
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// A record: one value per field, in field order.
using Record = std::vector<Value>;

}  // namespace engine
