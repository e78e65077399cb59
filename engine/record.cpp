/*
 * Converts typed values to the fixed-width bytes of a record and back, and orders encoded keys
 * without decoding them. A RecordLayout gives each field its offset and width; EncodeValue fills
 * one field, and the three decoding entry points share DecodeField. In both directions a field of
 * zero bytes stands for blank, so each kind needs a non-zero form for its real values. Large BLOB
 * values leave the record through a BlobStore, with a 10-byte descriptor at the end of the field
 * saying where they are. KeySpec::Compare works on the raw bytes, so key order rests on the
 * encodings.
 */
#include "engine/record_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/format/blob.h"
#include "engine/format/coding.h"
#include "engine/format/sort_order.h"

namespace engine {

using namespace format;

// Fields are packed in order with no padding: widths 10, 4 and 8 give offsets 0, 10 and 14 and a
// recordSize of 22. The codec pointer is kept in each field, so the codec must outlive the layout.
RecordLayout::RecordLayout(const std::vector<FieldDesc>& fs, const TextCodec* text) {
  for (const FieldDesc& f : fs) {
    int bytes = RecordBytes(f.type, f.size);
    fields.push_back({f.type, f.size, recordSize, bytes, text});
    recordSize += bytes;
  }
}

namespace {

[[noreturn]] void Bad(const std::string& table, const std::string& field) {
  throw EngineError(ErrorCode::kInvalidParam, table, field);
}

// Uses the same error code as Bad, so a caller testing only the code treats both alike; the detail
// adds the character and the charset.
[[noreturn]] void Unrepresentable(const TextCodec& codec, const std::string& bad, const std::string& table,
                                  const std::string& field) {
  throw EngineError(ErrorCode::kInvalidParam, table, field).WithDetail(messages::UnrepresentableDetail(bad, codec.charset()));
}

// Text of a value in the field's code page; `text` itself when there is no codec.
const std::string& CodePageText(const FieldLayout& f, const std::string& text, std::string& buffer,
                                const std::string& table, const std::string& field) {
  // The result refers to either `text` or `buffer`, so both must stay alive while the caller uses
  // it.
  if (!f.text) return text;
  std::string bad;
  if (!f.text->Encode(text, buffer, &bad)) Unrepresentable(*f.text, bad, table, field);
  return buffer;
}

// Accepts an int32 or a double with no fraction: 3.0 gives 3, while 3.5 and text give false and
// leave *out unset. Callers must test the result before reading it.
bool IntValue(const Value& v, int64_t* out) {
  if (v.Is<int32_t>()) {
    *out = v.AsInt();
    return true;
  }
  if (v.Is<double>()) {
    double d = v.AsDouble();
    // The bound lies just under 2^63 (about 9.22e18), so the cast to int64_t below stays defined;
    // NaN and infinities fail the first test.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e18) {
      *out = int64_t(d);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ToCodePage(const TextCodec& codec, const std::string& text, const std::string& table,
                       const std::string& field) {
  std::string out, bad;
  if (!codec.Encode(text, out, &bad)) Unrepresentable(codec, bad, table, field);
  return out;
}

void EncodeValue(const FieldLayout& f, const Value& v, uint8_t* out, const std::string& table,
                 const std::string& fieldName, BlobStore* blobs) {
  // Zeroing first makes a blank complete at once and pads short values: "AB" in a 5-byte Alpha
  // field becomes 41 42 00 00 00.
  std::memset(out, 0, f.bytes);
  if (v.IsBlank()) return;
  int64_t i;
  switch (f.type) {
    case FieldType::kAlpha: {
      if (!v.Is<std::string>()) Bad(table, fieldName);
      std::string buffer;
      const std::string& s = CodePageText(f, v.AsString(), buffer, table, fieldName);
      // The length is tested after conversion because the field's width counts code page bytes,
      // not UTF-8 bytes. A zero byte inside the text is refused since decoding stops at the first
      // one.
      if (s.size() > size_t(f.bytes) || s.find('\0') != std::string::npos) Bad(table, fieldName);
      std::memcpy(out, s.data(), s.size());
      return;
    }
    case FieldType::kShort:
      // IntValue runs first, so `i` is read only once it is set. The range is symmetric, which
      // leaves out -32768; the 32-bit kinds leave out their lowest value likewise.
      if (!IntValue(v, &i) || i < -32767 || i > 32767) Bad(table, fieldName);
      PutMbe16(out, int16_t(i));
      return;
    case FieldType::kLong:
    case FieldType::kAutoinc:
      if (!IntValue(v, &i) || i < -2147483647LL || i > 2147483647LL) Bad(table, fieldName);
      PutMbe32(out, int32_t(i));
      return;
    case FieldType::kDate:
      if (!v.Is<Date>()) Bad(table, fieldName);
      PutMbe32(out, v.AsDate().day);
      return;
    case FieldType::kTime:
      // A time must fall within one day of 24 * 60 * 60 * 1000 = 86400000 ms, so 86399999 is the
      // last one accepted.
      if (!v.Is<Time>() || v.AsTime().ms < 0 || v.AsTime().ms >= 86400000) Bad(table, fieldName);
      PutMbe32(out, v.AsTime().ms);
      return;
    case FieldType::kMoney:
    case FieldType::kNumber: {
      double d;
      if (v.Is<double>()) d = v.AsDouble();
      else if (v.Is<int32_t>()) d = v.AsInt();
      else Bad(table, fieldName);
      if (!std::isfinite(d)) Bad(table, fieldName);
      PutMbeDouble(out, d);
      return;
    }
    case FieldType::kTimestamp:
      if (!v.Is<Timestamp>() || !std::isfinite(v.AsTimestamp().ms)) Bad(table, fieldName);
      PutMbeDouble(out, v.AsTimestamp().ms);
      return;
    case FieldType::kLogical:
      if (!v.Is<bool>()) Bad(table, fieldName);
      // False is 0x80 rather than 0, which keeps it apart from a blank field.
      out[0] = v.AsBool() ? 0x81 : 0x80;
      return;
    case FieldType::kBcd: {
      // `b` stays empty both for a value of another kind and for text EncodeBcd refuses, so one
      // test covers both.
      std::optional<std::string> b;
      if (v.Is<Bcd>()) b = EncodeBcd(v.AsBcd().text, f.size);
      else if (v.Is<int32_t>()) b = EncodeBcd(std::to_string(v.AsInt()), f.size);
      if (!b) Bad(table, fieldName);
      std::memcpy(out, b->data(), 17);
      return;
    }
    case FieldType::kBytes: {
      if (!v.Is<Bytes>() || v.AsBytes().size() > size_t(f.bytes)) Bad(table, fieldName);
      // The length given is not stored: 3 bytes in a 5-byte field read back as 5, the last two
      // zero.
      std::memcpy(out, v.AsBytes().data(), v.AsBytes().size());
      return;
    }
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
    case FieldType::kBinary:
    case FieldType::kOle:
    case FieldType::kGraphic: {
      Bytes data;
      if (v.Is<std::string>() && (f.type == FieldType::kMemo || f.type == FieldType::kFmtMemo)) {
        std::string buffer;
        const std::string& s = CodePageText(f, v.AsString(), buffer, table, fieldName);
        data.assign(s.begin(), s.end());
      } else if (v.Is<std::string>()) data.assign(v.AsString().begin(), v.AsString().end());
      else if (v.Is<Bytes>()) data = v.AsBytes();
      else Bad(table, fieldName);
      if (data.empty()) return;
      // The last 10 bytes hold the descriptor and the leader is what comes before: a 20-byte field
      // has a 10-byte leader.
      const size_t leader = size_t(f.bytes - 10);
      uint8_t* desc = out + leader;
      // Graphic and OLE values carry a prefix in the BLOB file that their length counts
      // (pxlib takes it off an inline value too): they always go to the file.
      if (data.size() <= leader && !format::HasBlobPrefix(f.type)) {
        std::memcpy(out, data.data(), data.size());
        // The offset word at `desc` stays zero from the memset, which is how DecodeLarge knows an
        // inline value. Seven bytes in a 20-byte field store 7 at byte 14.
        PutU32(desc + 4, uint32_t(data.size()));
        return;
      }
      if (!blobs) throw EngineError(ErrorCode::kNotSupported, table, fieldName);
      // The leader holds a copy of the value's first bytes.
      if (f.type != FieldType::kGraphic && f.type != FieldType::kOle)
        std::memcpy(out, data.data(), leader);
      blobs->Write(f, data, desc);
      // These kinds come here even when shorter than the leader, so the copy is capped at the
      // data's size; the other kinds are longer than the leader by now.
      if (f.type == FieldType::kGraphic || f.type == FieldType::kOle)
        std::memcpy(out, data.data(), std::min(leader, data.size()));
      return;
    }
  }
  Bad(table, fieldName);
}

namespace {

// The field kinds whose values take more than a few loads: BCD text and BLOBs. Kept
// out of the common path so that one stays small.
[[gnu::noinline]] void DecodeLarge(const FieldLayout& f, const uint8_t* in, BlobStore* blobs, Value& out) {
  if (f.type == FieldType::kBcd) {
    out = Value(Bcd{DecodeBcd(in, f.size)});
    return;
  }
  const size_t leader = size_t(f.bytes - 10);
  const uint8_t* desc = in + leader;
  uint32_t offset = GetU32(desc);
  uint32_t length = GetU32(desc + 4);
  Bytes data;
  // An inline length is capped at the leader, so a larger number in the descriptor cannot make the
  // copy run into the descriptor.
  if (offset == 0) {
    data.assign(in, in + std::min<size_t>(length, leader));
  } else if (blobs) {
    data = blobs->Read(f, in);
  } else {
    // With no store the whole leader is returned and `length` is ignored: a 5000-byte value with a
    // 10-byte leader gives its first 10 bytes.
    data.assign(in, in + leader);
  }
  if ((f.type == FieldType::kMemo || f.type == FieldType::kFmtMemo) && f.text)
    f.text->Decode(reinterpret_cast<const char*>(data.data()), data.size(), out.StringStorage());
  else if (f.type == FieldType::kMemo || f.type == FieldType::kFmtMemo)
    out = Value(std::string(data.begin(), data.end()));
  else
    out = Value(std::move(data));
}

// Blank = all bytes zero; the fixed-width kinds test theirs as one word.
template <typename Word>
bool ZeroWord(const uint8_t* in) {
  Word w;
  // Copied rather than cast because packed fields may start at an unaligned address; byte order
  // does not matter for a zero test.
  std::memcpy(&w, in, sizeof w);
  return w == 0;
}

inline void DecodeField(const FieldLayout& f, const uint8_t* in, BlobStore* blobs, Value& out) {
  bool blank = false;
  switch (f.type) {
    case FieldType::kAlpha:
      if (in[0] != 0) {
        const char* p = reinterpret_cast<const char*>(in);
        // Text that fills the field has no terminator, so the scan is bounded by the field width.
        if (f.text) f.text->Decode(p, strnlen(p, f.bytes), out.StringStorage());
        else out.SetString(p, strnlen(p, f.bytes));
        return;
      }
      // A zero first byte with something non-zero after it is an empty string, not a blank.
      if (!IsAllZero(in, f.bytes)) {
        out.SetString("", 0);
        return;
      }
      blank = true;
      break;
    case FieldType::kShort:
      if (!(blank = ZeroWord<uint16_t>(in))) out.Set<int32_t>(GetMbe16(in));
      break;
    case FieldType::kLong:
    case FieldType::kAutoinc:
      if (!(blank = ZeroWord<uint32_t>(in))) out.Set<int32_t>(GetMbe32(in));
      break;
    case FieldType::kDate:
      if (!(blank = ZeroWord<uint32_t>(in))) out.Set(Date{GetMbe32(in)});
      break;
    case FieldType::kTime:
      if (!(blank = ZeroWord<uint32_t>(in))) out.Set(Time{GetMbe32(in)});
      break;
    case FieldType::kMoney:
    case FieldType::kNumber:
      if (!(blank = ZeroWord<uint64_t>(in))) out.Set<double>(GetMbeDouble(in));
      break;
    case FieldType::kTimestamp:
      if (!(blank = ZeroWord<uint64_t>(in))) out.Set(Timestamp{GetMbeDouble(in)});
      break;
    case FieldType::kLogical:
      // Any non-zero byte other than 0x80 reads as true, not just the 0x81 that EncodeValue
      // writes.
      if (!(blank = in[0] == 0)) out.Set<bool>(in[0] != 0x80);
      break;
    case FieldType::kBcd:
      if (!(blank = BcdIsBlank(in))) DecodeLarge(f, in, blobs, out);
      break;
    default:
      if (!(blank = IsAllZero(in, f.bytes))) {
        if (f.type == FieldType::kBytes) out.SetBytes(in, size_t(f.bytes));
        else DecodeLarge(f, in, blobs, out);
      }
      break;
  }
  if (blank) out.SetBlank();
}

}  // namespace

Value DecodeValue(const FieldLayout& f, const uint8_t* in, BlobStore* blobs) {
  Value v;
  DecodeField(f, in, blobs, v);
  return v;
}

void DecodeFieldInto(const FieldLayout& f, const uint8_t* record, BlobStore* blobs, Value& out) {
  DecodeField(f, record + f.offset, blobs, out);
}

void DecodeRecordInto(const RecordLayout& layout, const uint8_t* record, BlobStore* blobs, Record& out) {
  // Resizing keeps the values already in `out`, so decoding many records into one Record can reuse
  // their buffers.
  out.resize(layout.fields.size());
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldLayout& f = layout.fields[i];
    DecodeField(f, record + f.offset, blobs, out[i]);
  }
}

// Parts are compared in order and the first difference decides. A smaller nparts compares a
// prefix, so keys that differ only in part 3 are equal for nparts 2; a larger one is cut to the
// parts there are.
int KeySpec::Compare(const uint8_t* a, const uint8_t* b, size_t nparts) const {
  if (nparts > parts.size()) nparts = parts.size();
  for (size_t i = 0; i < nparts; ++i) {
    const KeyPart& k = parts[i];
    const uint8_t* x = a + k.offset;
    const uint8_t* y = b + k.offset;
    int c = 0;
    if (k.caseInsensitive) {
      for (int j = 0; j < k.bytes; ++j) {
        uint8_t u = format::CaseInsensitiveKeyByte(x[j]), v = format::CaseInsensitiveKeyByte(y[j]);
        if (u != v) {
          c = u < v ? -1 : 1;
          break;
        }
      }
    } else if (k.bytes <= 8) {
      // Short keys (numbers, dates) as one big-endian word: no call per comparison.
      uint64_t u = 0, v = 0;
      // The first byte ends up most significant, so the unsigned comparison gives the same order
      // as memcmp: 80 05 becomes 0x8005 and sorts below 0x8100.
      for (int j = 0; j < k.bytes; ++j) {
        u = u << 8 | x[j];
        v = v << 8 | y[j];
      }
      c = u < v ? -1 : u > v ? 1 : 0;
    } else {
      c = std::memcmp(x, y, k.bytes);
    }
    if (c != 0) return k.descending ? -c : c;
  }
  return 0;
}

}  // namespace engine
