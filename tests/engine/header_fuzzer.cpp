// Fuzzes the header decoder of every file kind: it must throw FormatError or decode,
// never read out of bounds; a decoded header must encode again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/format/coding.h"
#include "engine/format/header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine::format;
  for (FileKind kind : {FileKind::kDb, FileKind::kPx, FileKind::kX, FileKind::kY}) {
    try {
      FileHeader h = FileHeader::Decode(std::span<const uint8_t>(data, size), kind, "DB");
      (void)h.Encode();
    } catch (const FormatError&) {
    }
  }
  return 0;
}
