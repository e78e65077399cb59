// Texts of the format errors of the BLOB file codec (engine/format/blob.h), of the
// engine's BlobFile over it, and of the cipher (engine/format/crypt.h).
#pragma once

#include <cstdint>
#include <string>

namespace engine::format::blob_messages {

// Builds the text of each error by concatenation and returns it as a new string, leaving the throw
// to the caller. Numbers print in decimal. FormatError puts the file kind and offset in front, so
// a text made for it holds only the reason.
inline std::string Truncated(size_t need, size_t have) {
  return "needs " + std::to_string(need) + " bytes, has " + std::to_string(have);
}
// Both parameters have the same type, so swapped arguments still compile: the value read comes
// first, giving "block type 3, expected 2" for (3, 2).
inline std::string BadBlockType(unsigned found, unsigned expected) {
  return "block type " + std::to_string(found) + ", expected " + std::to_string(expected);
}
inline std::string BadBlockUnits(unsigned units) {
  return "bad block size of " + std::to_string(units) + " units";
}
inline std::string BadHeaderValue(const char* what, unsigned value) {
  // The std::string makes + concatenate, since two char pointers cannot be added; what must be
  // non-null and NUL-terminated.
  return std::string("unsupported ") + what + " " + std::to_string(value);
}
inline std::string BadSubEntry(unsigned index) {
  return "suballocation entry " + std::to_string(index) + " outside the block";
}
inline std::string BadPrefix() { return "graphic/OLE prefix does not match the length"; }
inline std::string BadDescriptor(uint32_t offsetIndex) {
  return "BLOB pointer " + std::to_string(offsetIndex) + " outside the file";
}
inline std::string LengthMismatch(uint32_t stored, uint32_t record) {
  return "BLOB length " + std::to_string(stored) + " in the file, " +
         std::to_string(record) + " in the record";
}
inline std::string EntryUnused(unsigned index) {
  return "BLOB pointer to unused entry " + std::to_string(index);
}
inline std::string BlockOverlap(uint64_t offset) {
  return "blocks overlap or leave the file at " + std::to_string(offset);
}
// The 64-bit parameter lets a length past 4294967295 print in full instead of wrapping.
inline std::string TooLarge(uint64_t length) {
  return "BLOB of " + std::to_string(length) + " bytes does not fit the file";
}


// Refusals of the codec's own callers (std::length_error).
inline std::string FreeListTooLong() { return "MB free-space list too long"; }
// what opens the sentence here, so it must be a non-null string naming the span.
inline std::string ShortSpan(const char* what) { return std::string(what) + " too short"; }
inline std::string PartialPiece() { return "encrypting a partial 256-byte piece"; }

}  // namespace engine::format::blob_messages
