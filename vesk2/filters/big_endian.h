// Big-endian unsigned fields of 1 to 8 bytes, read and written one byte at a time so that they
// may sit at any alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk2 {

// The field of `width` bytes (1 to 8) at p. The caller has checked that the bytes exist.
inline uint64_t LoadBigEndian(const uint8_t* p, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
    return value;
}

// Stores the low `width` bytes (1 to 8) of value at p, most significant first.
inline void StoreBigEndian(uint8_t* p, size_t width, uint64_t value) {
    for (size_t i = width; i > 0; --i) {
        p[i - 1] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Reads fields out of bytes from outside, refusing any field that does not lie inside them.
class BigEndianReader {
public:
    explicit BigEndianReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // False, leaving value alone, when [offset, offset + width) is not inside the bytes.
    bool Read(size_t offset, size_t width, uint64_t& value) const {
        if (offset > m_bytes.size() || width > m_bytes.size() - offset) return false;
        value = LoadBigEndian(m_bytes.data() + offset, width);
        return true;
    }

private:
    std::span<const uint8_t> m_bytes;
};

}  // namespace vesk2
