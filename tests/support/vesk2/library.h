// A started library over storage owned by the test, and a scratch directory for its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qel/vesk2.h>

#include "support/vesk2/scratch_dir.h"

namespace vesk2test {

struct LibraryOptions {
    uint32_t ioQueueCount = 1;
    uint32_t ioThreadCount = 1;
    uint32_t maxChunkSize = 0;
    uint32_t ops = 256;
    uint32_t fileHandles = 64;
    uint32_t dirHandles = 16;
    uint64_t chunkBytes = 65536 * 16 + 8192;
    uint32_t traceFlags = 0;
    QelVeskProfileCallback profile = nullptr;
    uint8_t decompressorThreads = 0;
};

// Bytes of a storage area that holds exactly `units` records of `recordSize` bytes.
uint64_t AreaSize(uint64_t units, uint64_t recordSize);

class Library {
public:
    explicit Library(const LibraryOptions& options = {});
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    QelVeskStatus status() const { return m_status; }
    QelVeskParams& params() { return m_params; }

private:
    std::vector<uint64_t> m_ops, m_fhs, m_dhs, m_chunks;
    QelVeskParams m_params{};
    QelVeskStatus m_status;
};

int OpenDescriptors();

// Chunk storage units in use, read once they have settled at `expected`: a tree is freed just
// after its ROOT ran, so a synchronous call can return before the units come back. Gives up
// after ten seconds and returns what it read last.
int64_t ChunkUnitsInUse(int64_t expected);

}  // namespace vesk2test
