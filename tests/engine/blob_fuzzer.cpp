// libFuzzer target: the BLOB file reader. The input is an .MB file followed by record
// descriptors to read and free; nothing may crash, hang or read outside the file, and
// every failure is the engine's corrupt-BLOB error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/blob_file.h"
#include "engine/errors.h"
#include "tests/engine/blob_test_util.h"

using engine::BlobFile;
using engine::EngineError;
using engine::ErrorCode;
using engine::format::BlobDescriptor;
using engine::format::FieldType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout of the input: u8 flags, u8 descriptor count n, n * 10 descriptor bytes, the
  // file. Flag bit 0: the file is encrypted with the key of password "123".
  if (size < 2) return 0;
  const bool encrypted = data[0] & 1;
  const size_t n = data[1];
  if (size < 2 + n * 10) return 0;
  const uint8_t* descs = data + 2;
  std::vector<uint8_t> file(data + 2 + n * 10, data + size);
  const FieldType types[] = {FieldType::kMemo, FieldType::kGraphic, FieldType::kOle,
                             FieldType::kBinary};
  try {
    auto blobs = BlobFile::Open(engine::testing_util::MemFile::Make(std::move(file)),
                                encrypted ? 0x0A25E09A : 0);
    for (size_t i = 0; i < n; ++i) {
      const BlobDescriptor d = BlobDescriptor::Decode({descs + i * 10, 10});
      const FieldType type = types[i % 4];
      try {
        (void)blobs->Read(type, d);
        if (data[0] & 2) blobs->Free(d);
      } catch (const EngineError& e) {
        if (e.code() != ErrorCode::kMemoCorrupt) std::abort();
      }
    }
    // Writing after whatever the input did must still work or fail cleanly.
    const std::vector<uint8_t> value(size % 3000, 0x5A);
    try {
      const BlobDescriptor d = blobs->Write(FieldType::kMemo, value);
      if (blobs->Read(FieldType::kMemo, d) != value) std::abort();
      blobs->Flush();
    } catch (const EngineError& e) {
      if (e.code() != ErrorCode::kMemoCorrupt) std::abort();
    }
  } catch (const EngineError& e) {
    if (e.code() != ErrorCode::kMemoCorrupt) std::abort();
  }
  return 0;
}
