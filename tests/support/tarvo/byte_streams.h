// DataStreams over bytes in memory for tests: a reader over a byte vector, read from its start,
// and a writer that collects what is written. The stream is a member, so a test can read its
// error flag after the call; it points at its object, which is therefore never copied.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/tarvo/bytes_reader.h"
#include "tarvo/base/data_stream.h"

namespace fixture {

struct MemoryReader {
    explicit MemoryReader(std::vector<uint8_t> data)
        : bytes(std::move(data)), source(bytes), stream(tarvo::streamFromReader(source.reader())) {}
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;

    uint64_t consumed() const { return source.consumed(); }

    std::vector<uint8_t> bytes;
    tarvo::testing::BytesReader source;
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
    MemoryWriter(const MemoryWriter&) = delete;
    MemoryWriter& operator=(const MemoryWriter&) = delete;

    std::vector<uint8_t> bytes;
    tarvo::DataStream stream;
};

}  // namespace fixture
