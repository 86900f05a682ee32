// DataStream: the byte stream that target models and recognition dictionaries are read from and
// written to. It lives on the caller's stack for one load or save. A transfer that moves fewer
// bytes than asked sets the error flag, readers set it on bad data too, and once it is set no
// further transfer happens until streamClearError. The dictionary code relies on these exact
// contracts.
#pragma once

#include <cstdint>

#include <qel/tarvo.h>

namespace tarvo {

struct DataStream {
    uint8_t error = 0;
    void* context = nullptr;
    // Moves up to `bytes` bytes into (reading) or out of (writing) buffer; returns bytes moved.
    uint64_t (*transfer)(void* context, void* buffer, uint64_t bytes) = nullptr;
};

// The stream over an application's reader, with the error flag clear.
inline DataStream streamFromReader(const TarvoReader& reader) {
    return DataStream{0, reader.context, reader.read};
}

// Reads size x count bytes. Returns 0 with nothing called when size or count is 0 (the flag is
// untouched) or when the flag is already set; sets the flag and returns 0 for a null buffer.
// Otherwise returns the bytes moved (a byte count, not an element count), setting the flag when
// that is short.
uint64_t streamRead(void* buffer, uint64_t size, uint64_t count, DataStream* stream);

// The same four steps with the stream's transfer function consuming the bytes.
uint64_t streamWrite(const void* buffer, uint64_t size, uint64_t count, DataStream* stream);

void streamClearError(DataStream* stream);

// Nonzero when the error flag is set.
int streamHasError(const DataStream* stream);

}  // namespace tarvo
