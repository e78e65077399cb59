// Text between the API's UTF-8 and a table's code page on disk, through the C
// library's iconv. Bytes below 0x80 are ASCII in every code page a table can carry,
// so text made of them is copied as it is; only the rest goes through iconv.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace engine {

// The iconv name of the character set of a table: "CP<n>" for a code page at header
// 0x6A; where that is 0 (level-3 tables, the ROMAN8 driver), the one that belongs to
// the sort order: "ROMAN8" for BLROM800, CP437 for ascii and for orders without one.
std::string CharsetFor(int codePage, std::string_view sortOrder);

// True when iconv can convert between UTF-8 and `charset`.
bool KnownCharset(const std::string& charset);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// Terminal columns `text` (UTF-8) takes: 2 for East Asian wide characters, 0 for
// combining marks, 1 for the rest (and for what is not UTF-8, byte by byte).
size_t DisplayWidth(std::string_view text);

class TextCodec {
 public:
  explicit TextCodec(std::string charset);
  ~TextCodec();
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  const std::string& charset() const { return charset_; }

  // Code-page bytes to UTF-8 into `out` (replaced). A byte sequence that does not
  // decode comes out as U+FFFD; so does every byte above 0x7F when iconv does not
  // know the character set.
  void Decode(const char* in, size_t size, std::string& out) const;
  std::string Decode(std::string_view in) const {
    std::string s;
    Decode(in.data(), in.size(), s);
    return s;
  }
  // UTF-8 to code-page bytes into `out` (replaced). False when a character has no
  // place in the code page (or the text is not UTF-8): `bad` then holds it as
  // "U+00C4 'Ä'" (or the offending bytes in hex).
  bool Encode(std::string_view utf8, std::string& out, std::string* bad) const;

 private:
  struct Converter;
  Converter& Get(bool toUtf8) const;
  template <typename OnBad>
  static bool Run(Converter& c, std::string_view in, size_t room, std::string& buf, std::string& out, OnBad onBad);

  std::string charset_;
  mutable std::mutex mu_;  // the descriptors keep state between calls
  mutable std::unique_ptr<Converter> decoder_, encoder_;
  mutable std::string scratch_;  // iconv's output before it is appended
};

}  // namespace engine
