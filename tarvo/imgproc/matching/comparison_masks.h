// Binary descriptions of small pixel blocks: masks of neighbour comparisons, their similarity,
// and the Hamming similarity of bit strings.
//
// Bytes are compared as unsigned values. The mask kernels first flip the top bit of every byte
// (add 128 modulo 256) and then compare signed bytes, which orders them the same way. Masks are
// 16-bit little-endian words, bit j standing for byte j of a 16-byte group.
#pragma once

#include <cstdint>

namespace tarvo {

// Row r (r = 0 .. rows - 1) of src, min(rows, 16) bytes of it, flipped into dst + r * rows:
// dst holds the packed rows x rows patch.
void biasPatchRows(const uint8_t* src, int stride, int rows, uint8_t* dst);

// p holds flipped bytes p[0 .. 48 + s]. For group g = 0, 1, 2 and j = 0 .. 15, i = 16 g + j:
// bit j of R[g] is p[i] > p[i + 1], of DR[g] p[i] > p[i + s + 1], of D[g] p[i] > p[i + s].
// out receives R0, DR0, D0, R1, DR1, D1, R2, DR2, D2 (18 bytes) and two zero bytes.
void comparisonMasks(const uint8_t* p, int s, uint8_t out[20]);

// Flips src[0 .. 63] into a private zero-padded block, clears out[0 .. 31] and writes the masks
// of the block with offset s (0 .. 16; other offsets leave out cleared). With s = 16 the block
// is four rows of 16 pixels; the below-right neighbour of the last pixel of the third row lies
// in the padding.
void comparisonMasksBlock(const uint8_t* src, int s, uint8_t out[32]);

// The n x n window at src (7 <= n <= 16; other n give 0) is flipped into a private zero-padded
// block, its masks with offset n are formed in a cleared 32-byte block M, and the result is the
// fraction of the 256 bits of M that agree with reference[0 .. 31]. The second argument is not
// read.
float comparisonMaskSimilarity(const uint8_t* src, const void* ignored, int stride, int n,
                               const uint8_t reference[32]);

// Fraction of the first nBits bits that agree, over the nBits / 8 whole bytes:
// (1 / nBits) * (nBits - differing bits). 1 to 7 bits compare no byte and give 1; so does
// nBits < 1.
float hammingSimilarity(const uint8_t* a, const uint8_t* b, int nBits);

}  // namespace tarvo
