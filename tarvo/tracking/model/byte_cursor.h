// Bounds-checked cursors over a byte buffer, for reading and writing the model file's payload.
//
// Values are copied with memcpy (the sections after the leaves are unaligned). A read or write
// that would pass the end of the buffer does nothing and returns false, and so does every later
// one: a caller checks once after a run of fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace tarvo {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    template <typename T>
    bool read(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return readBytes(&value, sizeof(T));
    }

    bool readBytes(void* out, size_t count) {
        if (!fits(count)) return false;
        if (count > 0) std::memcpy(out, bytes_.data() + position_, count);
        position_ += count;
        return true;
    }

    bool skip(size_t count) {
        if (!fits(count)) return false;
        position_ += count;
        return true;
    }

    bool ok() const { return ok_; }
    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }

private:
    bool fits(size_t count) {
        if (ok_ && count <= bytes_.size() - position_) return true;
        ok_ = false;
        return false;
    }

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    explicit ByteWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

    template <typename T>
    bool write(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return writeBytes(&value, sizeof(T));
    }

    bool writeBytes(const void* in, size_t count) {
        if (!ok_ || count > bytes_.size() - position_) {
            ok_ = false;
            return false;
        }
        if (count > 0) std::memcpy(bytes_.data() + position_, in, count);
        position_ += count;
        return true;
    }

    bool ok() const { return ok_; }
    size_t position() const { return position_; }

private:
    std::span<uint8_t> bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace tarvo
