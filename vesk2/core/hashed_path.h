// Path records: the MD5 digest of a normalised path followed by its text, sized for pathMax.
//
// The last byte of the text area is the pointer flag: 0 for a path stored in place (which so
// holds at most pathMax - 1 characters), non-zero for a pointer-type path, whose first 8 text
// bytes then hold a pointer to the caller's string. Every reader goes through Text().
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

extern "C" {
QEL_VESK_API uint64_t qelVeskPathNormalize(char* destination, const char* path, uint64_t size);
}

namespace vesk2 {

inline constexpr uint32_t kMaxPathMax = 1024;

struct HashedPath {
    uint8_t digest[16];
    char text[1];  // pathMax bytes in the record that holds it
};

// A path record with room for the largest pathMax, for the stack.
struct HashedPathBuffer {
    uint8_t digest[16];
    char text[kMaxPathMax];
    HashedPath& path() { return *reinterpret_cast<HashedPath*>(this); }
};

namespace HashedPathOps {
void Clear(HashedPath& record);
// Normalises and stores the path with its digest. False when the path does not normalise or
// does not fit (with report set, a message says why), and before the first start.
bool Set(HashedPath& record, const char* path, bool report);
// Points the record at the caller's string, which must outlive it.
bool SetPointer(HashedPath& record, const char* path);
// The record's path text; NULL for a pointer-type record holding NULL.
const char* Text(const HashedPath& record);
void Digest(const char* text, int32_t length, uint8_t digest[16]);
}  // namespace HashedPathOps

}  // namespace vesk2
