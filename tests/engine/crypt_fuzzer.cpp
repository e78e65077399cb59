// libFuzzer target: the decrypt path. Block and BLOB-file decryption of any bytes with
// a key from the input, the password check, and encrypt(decrypt(x)) == x for whole
// pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/format/crypt.h"

using namespace engine::format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t key, block;
  std::memcpy(&key, data, 4);
  std::memcpy(&block, data + 4, 4);
  std::vector<uint8_t> buf(data + 8, data + size);
  const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
  (void)CheckPassword(key, text.substr(0, 40));
  (void)StoredChecksum(buf, (block & 1) != 0);

  std::vector<uint8_t> b = buf;
  DecryptBlock(key, block, b);
  std::vector<uint8_t> m = buf;
  DecryptBlobPieces(key, m);
  const size_t whole = buf.size() / kCryptPieceSize * kCryptPieceSize;
  if (whole) {
    std::vector<uint8_t> x(buf.begin(), buf.begin() + whole);
    std::vector<uint8_t> y = x;
    DecryptBlock(key, block, y);
    EncryptBlock(key, block, y);
    if (y != x) std::abort();
    DecryptBlobPieces(key, y);
    EncryptBlobPieces(key, y);
    if (y != x) std::abort();
  }
  return 0;
}
