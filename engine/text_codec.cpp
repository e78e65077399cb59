#include "engine/text_codec.h"

#include <iconv.h>

#include <locale.h>
#include <wchar.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "engine/format/sort_order.h"

namespace engine {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool Ascii(const char* p, size_t n) {
  // Eight bytes at a time: a scan of short Alpha values stays a few loads.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}

// The UTF-8 sequence at the start of `s` (not empty): its length and code point, or
// length 0 when it is not UTF-8 (overlong forms, surrogates and cut-off ones included).
size_t NextChar(std::string_view s, uint32_t* cp) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t len = b(0) < 0x80 ? 1 : (b(0) >> 5) == 6 ? 2 : (b(0) >> 4) == 14 ? 3 : (b(0) >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > s.size()) return 0;
  uint32_t c = len == 1 ? b(0) : len == 2 ? b(0) & 0x1F : len == 3 ? b(0) & 0x0F : b(0) & 0x07;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = c << 6 | (b(i) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

// The character at the start of `s` for an error message: "U+00C4 'Ä'", or its first
// byte in hex when it is not UTF-8.
std::string Describe(std::string_view s) {
  char buf[48];
  uint32_t cp = 0;
  size_t len = NextChar(s, &cp);
  if (len == 0) {
    std::snprintf(buf, sizeof buf, "byte 0x%02X (not UTF-8)", static_cast<unsigned char>(s[0]));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "U+%04X '", unsigned(cp));
  return buf + std::string(s.substr(0, len)) + "'";
}

}  // namespace

bool KnownCharset(const std::string& charset) {
  iconv_t a = iconv_open("UTF-8", charset.c_str());
  if (a == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(a);
  iconv_t b = iconv_open(charset.c_str(), "UTF-8");
  if (b == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(b);
  return true;
}

std::string ValidUtf8(std::string_view text) {
  if (Ascii(text.data(), text.size())) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t cp;
    size_t len = NextChar(text, &cp);
    if (len == 0) {
      out += kReplacement;
      len = 1;
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

size_t DisplayWidth(std::string_view text) {
  if (Ascii(text.data(), text.size())) return text.size();
  // wcwidth answers by the locale's character type: a UTF-8 one for this thread only.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  locale_t old = utf8 ? uselocale(utf8) : locale_t(0);
  size_t width = 0;
  while (!text.empty()) {
    uint32_t cp;
    size_t len = NextChar(text, &cp);
    if (len == 0) {
      ++width;
      len = 1;
    } else {
      int w = utf8 ? wcwidth(wchar_t(cp)) : 1;
      width += size_t(w < 0 ? 1 : w);
    }
    text.remove_prefix(len);
  }
  if (utf8) uselocale(old);
  return width;
}

std::string CharsetFor(int codePage, std::string_view sortOrder) {
  if (codePage == 0) {
    auto o = format::FindSortOrder(sortOrder);
    if (o && o->name == "BLROM800") return "ROMAN8";
    codePage = o && o->codePage != 0 ? o->codePage : 437;
  }
  return "CP" + std::to_string(codePage);
}

struct TextCodec::Converter {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  ~Converter() {
    if (ok()) iconv_close(cd);
  }
};

TextCodec::TextCodec(std::string charset) : charset_(std::move(charset)) {}
TextCodec::~TextCodec() = default;

TextCodec::Converter& TextCodec::Get(bool toUtf8) const {
  auto& slot = toUtf8 ? decoder_ : encoder_;
  if (!slot) {
    slot = std::make_unique<Converter>();
    slot->cd = toUtf8 ? iconv_open("UTF-8", charset_.c_str()) : iconv_open(charset_.c_str(), "UTF-8");
  }
  return *slot;
}

// Converts `in` into `out` (appended) through `c`. At a sequence that does not
// convert (or, without a descriptor, at every byte above 0x7F) `onBad` gets the rest
// of the input: it appends what stands for the sequence and returns true to go on
// after one byte, or returns false to stop; Run returns false then. `buf` takes iconv's
// output of one call (grown to `room` bytes).
template <typename OnBad>
bool TextCodec::Run(Converter& c, std::string_view in, size_t room, std::string& buf, std::string& out,
                    OnBad onBad) {
  char* ip = const_cast<char*>(in.data());
  size_t left = in.size();
  if (buf.size() < room) buf.resize(room);
  while (left > 0) {
    bool failed;
    if (!c.ok()) {
      failed = static_cast<unsigned char>(*ip) >= 0x80;
      if (!failed) out += *ip, ++ip, --left;
    } else {
      char* op = buf.data();
      size_t space = buf.size();
      size_t r = iconv(c.cd, &ip, &left, &op, &space);
      out.append(buf.data(), size_t(op - buf.data()));
      // EILSEQ, or EINVAL: a character cut off at the end.
      failed = r == size_t(-1) && errno != E2BIG;
      if (failed) iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (failed) {
      if (!onBad(std::string_view(ip, left))) return false;
      ++ip, --left;
    }
  }
  // A stateful code page (none of the tables' is) would need its final shift here.
  return true;
}

void TextCodec::Decode(const char* in, size_t size, std::string& out) const {
  if (Ascii(in, size)) {
    out.assign(in, size);
    return;
  }
  out.clear();
  std::lock_guard lock(mu_);
  Run(Get(true), std::string_view(in, size), size * 4 + 8, scratch_, out, [&](std::string_view) {
    out += kReplacement;
    return true;
  });
}

bool TextCodec::Encode(std::string_view utf8, std::string& out, std::string* bad) const {
  if (Ascii(utf8.data(), utf8.size())) {
    out.assign(utf8);
    return true;
  }
  out.clear();
  std::lock_guard lock(mu_);
  return Run(Get(false), utf8, utf8.size() + 8, scratch_, out, [&](std::string_view rest) {
    if (bad) *bad = Describe(rest);
    return false;
  });
}

}  // namespace engine
