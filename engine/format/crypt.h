// The public Paradox table encryption: a byte transform over 256-byte pieces keyed by
// the low 16 bits of a 32-bit password checksum that the header stores in the clear.
// Layout and rules: shared/formats/paradox-tables.md sections 2.7 and 2.8.
//
// The cipher protects nothing by itself (the key is in the header); refusing to open a
// table without its password is the engine's rule, built on CheckPassword below.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace engine::format {

constexpr size_t kCryptPieceSize = 256;

// Where the header keeps the checksum: u32 at 0x25, or, when 0x25 holds this marker
// and the file has the level-4 header part, the u32 at 0x5C.
constexpr uint32_t kChecksumMarker = 0xFF00FF00;
constexpr size_t kChecksumOffset = 0x25;
constexpr size_t kChecksumOffsetLevel4 = 0x5C;

// The four parameters of one piece transform.
struct PieceKey {
  uint8_t p = 0, q = 0, r = 0, s = 0;
};

// Transforms one piece. in and out must not overlap (the transform moves bytes across
// the whole piece).
void EncryptPiece(const PieceKey& key, const uint8_t* in, uint8_t* out);
void DecryptPiece(const PieceKey& key, const uint8_t* in, uint8_t* out);

// The 32-bit checksum of a password; 0 for the empty password ("not encrypted").
uint32_t PasswordChecksum(std::string_view password);

// The checksum a header stores (0 = not encrypted). header holds at least the first
// 0x29 bytes of the file (0x60 when hasLevel4Part); a shorter header reads as 0.
// hasLevel4Part: .DB and .X* files of level 4 and up (fileVersionID >= 5).
uint32_t StoredChecksum(std::span<const uint8_t> header, bool hasLevel4Part);

enum class PasswordCheck : uint8_t {
  kNotEncrypted,  // stored checksum 0: open, ignore any password
  kOk,            // the password's checksum equals the stored one
  kMissing,       // encrypted and no password given
  kWrong,         // encrypted and the password does not match
};

// Compares all 32 bits of the password's checksum with the stored one. An empty
// password counts as "none given".
PasswordCheck CheckPassword(uint32_t storedChecksum, std::string_view password);

// Data blocks of .DB, .X*, .PX and .Y* files: block n (1-based physical number) is
// transformed piece by piece from the start of the block, p = k0, q = k1, r = piece
// index, s = n mod 256. Decrypting a block whose size is not a multiple of 256 (a file
// ending inside a piece) takes the missing bytes as zero; encrypting one throws
// std::invalid_argument.
void DecryptBlock(uint32_t checksum, uint32_t blockNumber, std::span<uint8_t> block);
void EncryptBlock(uint32_t checksum, uint32_t blockNumber, std::span<uint8_t> block);

// The .MB file: every 256-byte piece from file offset 0 uses the same parameters.
// pieces starts at a multiple of 256 in the file; a short tail decrypts as if padded
// with zero bytes and cannot be encrypted (std::invalid_argument).
PieceKey BlobPieceKey(uint32_t checksum);
void DecryptBlobPieces(uint32_t checksum, std::span<uint8_t> pieces);
void EncryptBlobPieces(uint32_t checksum, std::span<uint8_t> pieces);

}  // namespace engine::format
