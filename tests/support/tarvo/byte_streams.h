// DataStreams over bytes in memory for tests: a reader over a byte vector, read from its start,
// and a writer that collects what is written. The stream is a member, so a test can read its
// error flag after the call.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tarvo/base/data_stream.h"

namespace fixture {

struct MemoryReader {
    explicit MemoryReader(std::vector<uint8_t> data) : bytes(std::move(data)) {
        stream.context = this;
        stream.transfer = [](void* context, void* buffer, uint64_t n) -> uint64_t {
            auto& self = *static_cast<MemoryReader*>(context);
            const uint64_t left = self.bytes.size() - self.at;
            const uint64_t step = n < left ? n : left;
            if (step != 0) std::memcpy(buffer, self.bytes.data() + self.at, step);
            self.at += step;
            return step;
        };
    }
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
    tarvo::DataStream stream;
};

struct MemoryWriter {
    MemoryWriter() {
        stream.context = this;
        stream.transfer = [](void* context, void* buffer, uint64_t n) -> uint64_t {
            auto& self = *static_cast<MemoryWriter*>(context);
            const auto* p = static_cast<const uint8_t*>(buffer);
            self.bytes.insert(self.bytes.end(), p, p + n);
            return n;
        };
    }
    std::vector<uint8_t> bytes;
    tarvo::DataStream stream;
};

}  // namespace fixture
