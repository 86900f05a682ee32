// The MD5 message digest (RFC 1321). Path records, the RAM cache and the archive format key
// their entries by the digest of a normalised path.
#pragma once

#include <cstdint>

namespace vesk2 {

struct MD5Context {
    uint32_t bits[2];  // message length in bits, low word first
    uint32_t state[4];
    uint8_t buffer[64];
};

void MD5Init(MD5Context& context);
// A length of 0 or below adds nothing.
void MD5Update(MD5Context& context, const uint8_t* data, int32_t length);
void MD5Final(MD5Context& context, uint8_t digest[16]);
// Folds one 64-byte block into the state; the bit count and buffer are the caller's.
void MD5Transform(MD5Context& context, const uint8_t block[64]);
uint8_t* MD5Digest(const uint8_t* data, int32_t length, uint8_t digest[16]);

}  // namespace vesk2
