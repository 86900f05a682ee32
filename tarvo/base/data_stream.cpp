#include "tarvo/base/data_stream.h"

namespace tarvo {
namespace {

uint64_t transfer(void* buffer, uint64_t size, uint64_t count, DataStream* stream) {
    if (size == 0 || count == 0) return 0;
    if (buffer == nullptr) {
        stream->error = 1;
        return 0;
    }
    if (stream->error != 0) return 0;
    // A product that does not fit in 64 bits cannot be delivered whole.
    if (count > UINT64_MAX / size) {
        stream->error = 1;
        return 0;
    }
    const uint64_t bytes = size * count;
    const uint64_t moved = stream->transfer(stream->context, buffer, bytes);
    if (moved != bytes) stream->error = 1;
    return moved;
}

}  // namespace

uint64_t streamRead(void* buffer, uint64_t size, uint64_t count, DataStream* stream) {
    return transfer(buffer, size, count, stream);
}

uint64_t streamWrite(const void* buffer, uint64_t size, uint64_t count, DataStream* stream) {
    // The writer's sink has the reader's shape; it only reads the bytes it is given.
    return transfer(const_cast<void*>(buffer), size, count, stream);
}

void streamClearError(DataStream* stream) {
    stream->error = 0;
}

int streamHasError(const DataStream* stream) {
    return stream->error != 0 ? 1 : 0;
}

}  // namespace tarvo
