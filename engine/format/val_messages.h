// Texts of the format errors of the .VAL codec (engine/format/val.h).
#pragma once

#include <cstdint>
#include <string>

namespace engine::format::val_messages {

// Both numbers are byte counts, needed first: Truncated(88, 40) gives "needs 88 bytes, has 40".
inline std::string Truncated(size_t need, size_t have) {
  return "needs " + std::to_string(need) + " bytes, has " + std::to_string(have);
}
inline std::string BadVersion(unsigned version) {
  return "unknown version " + std::to_string(version);
}
// `what` opens the sentence and must be a non-null, NUL-terminated string, since a std::string is
// built from it. BadOffset("link", 4096) gives "link offset 4096 outside the file".
inline std::string BadOffset(const char* what, uint64_t offset) {
  return std::string(what) + " offset " + std::to_string(offset) + " outside the file";
}
// Takes the position found first and the expected one second; swapping them still compiles, but
// the message then misleads.
inline std::string SectionEnd(const char* what, uint64_t end, uint64_t expected) {
  return std::string(what) + " end at " + std::to_string(end) + ", expected " +
         std::to_string(expected);
}
// The index is printed as passed, with no shift between 0-based and 1-based: BadFieldIndex(7, 5)
// gives "check on field index 7 of 5 fields".
inline std::string BadFieldIndex(unsigned index, size_t fields) {
  return "check on field index " + std::to_string(index) + " of " + std::to_string(fields) +
         " fields";
}
// Type and size are both printed as plain decimal numbers, so type 3 with size 0 reads "field type
// 3 with size 0 has no value size".
inline std::string BadFieldSize(unsigned type, unsigned size) {
  return "field type " + std::to_string(type) + " with size " + std::to_string(size) +
         " has no value size";
}
inline std::string NoFieldList() { return "values without a field list to size them"; }
inline std::string BadCount(const char* what, unsigned count) {
  // The first literal is wrapped in std::string because two character pointers cannot be added.
  // With "link" and 300 the text is "bad link count 300".
  return std::string("bad ") + what + " count " + std::to_string(count);
}
inline std::string BadMasterFlag(unsigned flag) {
  return "master flag " + std::to_string(flag) + ", expected 0 or 1";
}
inline std::string BadNameArea(uint64_t length) {
  return "field name area of " + std::to_string(length) + " bytes does not match the file";
}
inline std::string Unterminated(const char* what) {
  return std::string(what) + " without its terminating NUL";
}


// Writer refusals (std::length_error / std::invalid_argument): the engine checks its
// own limits first, so these mean a caller built an impossible file.
inline std::string SlotTooLong(const char* slot) { return std::string(slot) + " too long for its slot"; }
// The limit is spelled out in the text, so a change of the writer's limit has to be made here as
// well.
inline std::string TooManyLinkFields() { return "more than 16 link fields"; }
inline std::string LinkFieldBeyondTable() { return "link field beyond the table"; }
inline std::string OldLayoutNotWritten() { return "only the current .VAL layout is written"; }
inline std::string TooManyEntries() { return "more than 255 check entries"; }
inline std::string FooterListsDiffer() { return "footer lists of different lengths"; }
inline std::string PictureTooLong() { return "picture too long"; }
inline std::string ValueWrongSize() { return "check value of the wrong size"; }
inline std::string TooManyLinks() { return "too many links"; }
inline std::string LinkListsDiffer() { return "link field lists differ"; }
inline std::string MasterWithoutKey() { return "master without key fields"; }
inline std::string TooManyDependents() { return "too many dependents"; }
inline std::string DependentListDiffers() { return "dependent field list differs from the key"; }
inline std::string NulInFieldName() { return "NUL in a field name"; }
inline std::string FieldNamesTooLong() { return "field names too long"; }

}  // namespace engine::format::val_messages
