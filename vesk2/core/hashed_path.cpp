/*
 * Turns caller paths into fixed-size records that can be compared by digest. Set writes the normal
 * form straight into the record through the exported normaliser and then hashes it, while
 * SetPointer stores just the caller's pointer and hashes the string as given. Text tells the two
 * kinds apart by the flag in the last text byte, so a record must be read under the same PathMax()
 * it was written with.
 */
#include "vesk2/core/hashed_path.h"

#include <cstring>

#include "vesk2/core/log.h"
#include "vesk2/core/md5.h"
#include "vesk2/core/params.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Writes the normal form; false when it (with its terminator) does not fit at any point.
bool Normalize(char* out, const char* path, uint64_t size, uint64_t& length) {
    const char* p = path;
    bool dotPrefix = false;
    // A "./" prefix is dropped together with the separators after it, so ".//a" becomes the
    // relative "a" and not "/a".
    while (p[0] == '.' && IsSeparator(p[1])) {
        ++p;
        while (IsSeparator(*p)) ++p;
        dotPrefix = true;
    }
    const bool absolute = !dotPrefix && IsSeparator(*p);
    uint64_t len = 0;
    uint64_t floor = 0;  // a relative path's leading ".." runs cannot be removed
    auto put = [&](char c) {
        // Keeps one byte back for the terminator: with size 4, a third character still fits and a
        // fourth is refused.
        if (len + 2 > size) return false;
        out[len++] = c;
        return true;
    };
    while (*p != '\0') {
        while (IsSeparator(*p)) ++p;
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        const uint64_t n = static_cast<uint64_t>(p - start);
        if (n == 1 && start[0] == '.') continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            // At the root ".." has nothing to remove and is dropped: "/a/.." and "/.." both end
            // with len 0 and become "/" below.
            if (absolute) {
                while (len > 0 && out[len - 1] != '/') --len;
                if (len > 0) --len;
                continue;
            }
            // Text up to floor is a run of kept ".." parts. In "a/../../b" the first ".." removes
            // "a", the second finds len equal to floor and is written out, and the result is
            // "../b".
            if (len > floor) {
                while (len > floor && out[len - 1] != '/') --len;
                if (len > floor) --len;
                continue;
            }
            if (len > 0 && !put('/')) return false;
            for (int dot = 0; dot < 2; ++dot) {
                if (!put('.')) return false;
            }
            floor = len;
            continue;
        }
        // The slash is written before a component, not after it, so the result has no trailing
        // slash, and backslashes or doubled separators come out as one '/'.
        if ((absolute || len > 0) && !put('/')) return false;
        for (uint64_t i = 0; i < n; ++i) {
            if (!put(start[i])) return false;
        }
    }
    if (len == 0 && !put(absolute ? '/' : '.')) return false;
    out[len] = '\0';
    length = len;
    return true;
}

}  // namespace

namespace HashedPathOps {

void Clear(HashedPath& record) {
    std::memset(record.digest, 0, sizeof(record.digest));
    record.text[0] = '\0';
    const uint32_t pathMax = PathMax();
    if (pathMax > 0) record.text[pathMax - 1] = 0;
}

bool Set(HashedPath& record, const char* path, bool report) {
    const uint32_t pathMax = PathMax();
    if (pathMax == 0) return false;
    Clear(record);
    const uint64_t n = qelVeskPathNormalize(record.text, path, pathMax);
    // A failed normalisation returns pathMax + 1 and so falls outside this range. The longest
    // accepted text has its terminator on the flag byte, which leaves the flag 0.
    if (n >= 1 && n < pathMax) {
        MD5Digest(reinterpret_cast<const uint8_t*>(record.text), static_cast<int32_t>(n),
                  record.digest);
        return true;
    }
    // The normaliser may have written part of the path before it gave up; this leaves an empty
    // in-place record, with the digest still zero from Clear.
    record.text[0] = '\0';
    record.text[pathMax - 1] = 0;
    if (report) {
        const uint64_t raw = path != nullptr ? StrLen(path) : 0;
        if (raw > pathMax) {
            qelVeskLogPrintf("Path too long (length %d, pathMax %d): %s\n", static_cast<int>(raw),
                             static_cast<int>(pathMax), path);
        } else {
            qelVeskLogPrintf("Invalid path: %s\n", path != nullptr ? path : "");
        }
    }
    return false;
}

bool SetPointer(HashedPath& record, const char* path) {
    const uint32_t pathMax = PathMax();
    Clear(record);
    // The pointer and the flag byte must not overlap, so with 8-byte pointers pathMax has to be at
    // least 9.
    if (pathMax <= sizeof(const char*)) {
        qelVeskLogPrintf(
            "Can't use pointer-type paths because g_VeskParams.pathMax (%d) <= ptr size (%d)\n",
            static_cast<int>(pathMax), static_cast<int>(sizeof(const char*)));
        return false;
    }
    record.text[pathMax - 1] = 1;
    std::memcpy(record.text, &path, sizeof(path));
    const int32_t length = path != nullptr ? static_cast<int32_t>(StrLen(path)) : 0;
    // The string is hashed without being normalised, so the digest agrees with one from Set when
    // the string is already in normal form.
    MD5Digest(reinterpret_cast<const uint8_t*>(path), length, record.digest);
    return true;
}

const char* Text(const HashedPath& record) {
    const uint32_t pathMax = PathMax();
    if (pathMax > sizeof(const char*) && record.text[pathMax - 1] != 0) {
        const char* pointer;
        // Copied bytewise because the text area has no pointer alignment.
        std::memcpy(&pointer, record.text, sizeof(pointer));
        return pointer;
    }
    return record.text;
}

void Digest(const char* text, int32_t length, uint8_t digest[16]) {
    MD5Digest(reinterpret_cast<const uint8_t*>(text), length, digest);
}

}  // namespace HashedPathOps
}  // namespace vesk2

extern "C" QEL_VESK_API uint64_t qelVeskPathNormalize(char* destination, const char* path,
                                                      uint64_t size) {
    uint64_t length = 0;
    if (destination != nullptr && path != nullptr && path[0] != '\0' && size > 0 &&
        vesk2::Normalize(destination, path, size, length)) {
        return length;
    }
    if (destination != nullptr && size > 0) destination[0] = '\0';
    // One more than size cannot be mistaken for a length, since a result that fits has at most
    // size - 1 characters.
    return size + 1;
}
