// DataStreams over memory for tests: a reader over a byte vector that can stop early, and a sink
// that collects what is written.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tarvo/base/data_stream.h"

namespace tarvo::testing {

// Serves a byte vector as a stream. The stream holds a plain pointer to this object, so the reader
// must stay in place and outlive it. Streams taken from one reader share position_, so a second
// continues where the first stopped.
class MemoryReader {
public:
    explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    DataStream stream() { return DataStream{0, this, &MemoryReader::read}; }
    uint64_t consumed() const { return position_; }

private:
    static uint64_t read(void* context, void* buffer, uint64_t bytes) {
        auto* self = static_cast<MemoryReader*>(context);
        // position_ never passes the size, so this cannot wrap. With 5 bytes left, a request for 8
        // returns 5 and the next one returns 0.
        const uint64_t left = self->bytes_.size() - self->position_;
        const uint64_t n = bytes < left ? bytes : left;
        if (n > 0) std::memcpy(buffer, self->bytes_.data() + self->position_, n);
        self->position_ += n;
        return n;
    }

    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

// Takes each write whole and never reports a short one. Its streams also point back at the object.
class MemorySink {
public:
    DataStream stream() { return DataStream{0, this, &MemorySink::write}; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    static uint64_t write(void* context, void* buffer, uint64_t bytes) {
        auto* self = static_cast<MemorySink*>(context);
        const auto* in = static_cast<const uint8_t*>(buffer);
        self->bytes_.insert(self->bytes_.end(), in, in + bytes);
        return bytes;
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace tarvo::testing
