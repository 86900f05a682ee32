// A TarvoReader over bytes in memory, read from their start: it delivers the bytes once, then
// short reads. The bytes must outlive the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include <qel/tarvo.h>

namespace tarvo::testing {

class BytesReader {
public:
    explicit BytesReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    TarvoReader reader() { return TarvoReader{this, &BytesReader::read}; }
    uint64_t consumed() const { return at_; }

private:
    static uint64_t read(void* context, void* buffer, uint64_t bytes) {
        auto* self = static_cast<BytesReader*>(context);
        const uint64_t n = std::min<uint64_t>(bytes, self->bytes_.size() - self->at_);
        if (n > 0) std::memcpy(buffer, self->bytes_.data() + self->at_, n);
        self->at_ += n;
        return n;
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

}  // namespace tarvo::testing
