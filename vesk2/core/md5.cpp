/*
 * Computes MD5 digests, either in one call or piece by piece. MD5Init sets the starting state,
 * MD5Update counts the bits and folds full 64-byte blocks into the state while it buffers the
 * rest, and MD5Final pads the message through MD5Update and writes the state out. The bit count
 * also tells how full the buffer is, so the two must change together.
 */
#include "vesk2/core/md5.h"

#include <cstring>

namespace vesk2 {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One rotation for each step, four to a round and repeated. None is 0, as RotateLeft requires.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be from 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

void MD5Transform(MD5Context& context, const uint8_t block[64]) {
    uint32_t* state = context.state;
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Words are assembled low byte first by shifts, so the digest does not depend on the
        // host's byte order or on the alignment of block.
        m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all 16 words in its own order; this one starts 1, 6, 11, 0.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // d is overwritten before a takes its old value, so it is saved first; the sum for b still
        // needs the old a.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(MD5Context& context) {
    context.bits[0] = context.bits[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void MD5Update(MD5Context& context, const uint8_t* data, int32_t length) {
    if (length <= 0) return;
    // Read before the count is raised: a count of 80 bits means 10 bytes are waiting in the
    // buffer.
    uint32_t used = (context.bits[0] >> 3) & 0x3F;
    const uint32_t added = static_cast<uint32_t>(length) << 3;
    context.bits[0] += added;
    // An unsigned sum smaller than what was added has wrapped, so a carry goes to the high word.
    // The next line adds the bits that the shift by 3 pushed out: 0x20000000 bytes add 0 here and
    // 1 there.
    if (context.bits[0] < added) ++context.bits[1];
    context.bits[1] += static_cast<uint32_t>(length) >> 29;
    uint32_t remaining = static_cast<uint32_t>(length);
    if (used != 0) {
        const uint32_t room = 64 - used;
        if (remaining < room) {
            std::memcpy(context.buffer + used, data, remaining);
            return;
        }
        std::memcpy(context.buffer + used, data, room);
        MD5Transform(context, context.buffer);
        data += room;
        remaining -= room;
    }
    while (remaining >= 64) {
        MD5Transform(context, data);
        data += 64;
        remaining -= 64;
    }
    // At most 63 bytes are left, and they go to the start of the buffer, which is empty at this
    // point.
    std::memcpy(context.buffer, data, remaining);
}

void MD5Final(MD5Context& context, uint8_t digest[16]) {
    uint8_t lengthBytes[8];
    // The length is saved before padding, because MD5Update would count the padding bytes as
    // message.
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = static_cast<uint8_t>(context.bits[0] >> (8 * i));
        lengthBytes[4 + i] = static_cast<uint8_t>(context.bits[1] >> (8 * i));
    }
    static constexpr uint8_t kPadding[64] = {0x80};
    const uint32_t used = (context.bits[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 10 bytes used the pad
    // is 46; with 56 used it is 64 and runs into another block. It is at least 1, so the 0x80 byte
    // is present.
    const uint32_t pad = used < 56 ? 56 - used : 120 - used;
    MD5Update(context, kPadding, static_cast<int32_t>(pad));
    MD5Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[i * 4 + j] = static_cast<uint8_t>(context.state[i] >> (8 * j));
        }
    }
}

// With a length of 0 or below, data is not read and the result is the digest of the empty message.
uint8_t* MD5Digest(const uint8_t* data, int32_t length, uint8_t digest[16]) {
    MD5Context context;
    MD5Init(context);
    MD5Update(context, data, length);
    MD5Final(context, digest);
    return digest;
}

}  // namespace vesk2
