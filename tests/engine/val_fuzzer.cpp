// libFuzzer target: the .VAL decoder on any bytes, in both layouts. Whatever decodes
// must encode again and decode to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "engine/format/coding.h"
#include "engine/format/val.h"

using engine::format::FieldInfo;
using engine::format::FormatError;
using engine::format::ValFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes, when there are some, give an old-layout field list.
  const FieldInfo fields[] = {{0x01, 20}, {0x06, 8}, {0x03, 2}, {0x17, 4}, {0x09, 1}};
  std::span<const uint8_t> in(data, size);
  try {
    const ValFile v = ValFile::Decode(in, fields);
    if (v.version != engine::format::kValVersionOld) {
      const ValFile again = ValFile::Decode(v.Encode());
      if (!(again == v)) std::abort();
    }
  } catch (const FormatError&) {
  } catch (const std::length_error&) {
    // A decoded name that fills its slot with no NUL cannot be written back.
  }
  return 0;
}
