// Field-by-field transfer of little-endian values through a DataStream, counting the bytes
// moved. Every read starts from a zeroed value and reports whether the stream is still sound,
// so a short read is noticed at the field where it happens.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tarvo/base/data_stream.h"

namespace tarvo {

class FieldReader {
public:
    explicit FieldReader(DataStream& stream) : stream_(stream) {}

    template <typename T>
    bool read(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof(T)] = {};
        bytes_ += streamRead(bytes, 1, sizeof(T), &stream_);
        std::memcpy(&value, bytes, sizeof(T));
        return ok();
    }

    // Reads `count` values straight into `out` (the host is little-endian).
    template <typename T>
    bool readArray(T* out, uint64_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (count == 0) return ok();
        bytes_ += streamRead(out, sizeof(T), count, &stream_);
        return ok();
    }

    bool skip(uint64_t count) {
        unsigned char scratch[64];
        while (count > 0 && ok()) {
            const uint64_t step = count < sizeof scratch ? count : sizeof scratch;
            bytes_ += streamRead(scratch, 1, step, &stream_);
            count -= step;
        }
        return ok();
    }

    bool ok() const { return stream_.error == 0; }
    void fail() { stream_.error = 1; }
    uint64_t bytes() const { return bytes_; }

private:
    DataStream& stream_;
    uint64_t bytes_ = 0;
};

class FieldWriter {
public:
    explicit FieldWriter(DataStream& stream) : stream_(stream) {}

    template <typename T>
    void write(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_ += streamWrite(&value, sizeof(T), 1, &stream_);
    }

    template <typename T>
    void writeArray(const T* values, uint64_t count) {
        if (count == 0) return;
        bytes_ += streamWrite(values, sizeof(T), count, &stream_);
    }

    void zeros(uint64_t count) {
        const unsigned char scratch[64] = {};
        while (count > 0) {
            const uint64_t step = count < sizeof scratch ? count : sizeof scratch;
            bytes_ += streamWrite(scratch, 1, step, &stream_);
            count -= step;
        }
    }

    void fail() { stream_.error = 1; }
    uint64_t bytes() const { return bytes_; }

private:
    DataStream& stream_;
    uint64_t bytes_ = 0;
};

}  // namespace tarvo
