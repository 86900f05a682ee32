// A TarvoReader over a byte vector, read from its start; the vector must outlive the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <qel/tarvo.h>

namespace tarvo::testing {

class BytesReader {
public:
    explicit BytesReader(const std::vector<uint8_t>& bytes) : bytes_(&bytes) {}
    TarvoReader reader() { return TarvoReader{this, &BytesReader::read}; }

private:
    static uint64_t read(void* context, void* buffer, uint64_t bytes) {
        auto* self = static_cast<BytesReader*>(context);
        const uint64_t n = std::min<uint64_t>(bytes, self->bytes_->size() - self->at_);
        if (n > 0) std::memcpy(buffer, self->bytes_->data() + self->at_, n);
        self->at_ += n;
        return n;
    }

    const std::vector<uint8_t>* bytes_;
    size_t at_ = 0;
};

}  // namespace tarvo::testing
