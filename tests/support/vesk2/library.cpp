/*
 * Sizes four storage areas, hands them to the library on construction and stops it on destruction
 * if it started. Two probes, of open descriptors and of chunk units, give tests numbers to compare
 * around an operation. The areas belong to the object, so it must outlive all use of the library.
 */
#include "support/vesk2/library.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace vesk2test {

uint64_t AreaSize(uint64_t units, uint64_t recordSize) {
    // The records plus one bit each, the bits rounded up to whole 8-byte words: 10 records of 100
    // bytes need 1000 + 8 = 1008.
    return units * recordSize + (((units + 7) / 8 + 7) & ~uint64_t{7});
}

Library::Library(const LibraryOptions& options) {
    const uint64_t opBytes = AreaSize(options.ops, 248 + 1024);
    const uint64_t fhBytes = AreaSize(options.fileHandles, 96 + 1024);
    const uint64_t dhBytes = AreaSize(options.dirHandles, 104 + 1024);
    // The extra word covers a remainder below 8 bytes; m_params gets the exact sizes.
    m_ops.resize(opBytes / 8 + 1);
    m_fhs.resize(fhBytes / 8 + 1);
    m_dhs.resize(dhBytes / 8 + 1);
    m_chunks.resize(options.chunkBytes / 8 + 1);
    m_params.paramsSize = 176;
    m_params.traceFlags = options.traceFlags;
    m_params.pProfileCallback = options.profile;
    m_params.ioQueueCount = options.ioQueueCount;
    m_params.ioThreadCount = options.ioThreadCount;
    m_params.maxChunkSize = options.maxChunkSize;
    m_params.decompressorThreadCount = options.decompressorThreads;
    m_params.opStorage = m_ops.data();
    m_params.opStorageSize = opBytes;
    m_params.fhStorage = m_fhs.data();
    m_params.fhStorageSize = fhBytes;
    m_params.dhStorage = m_dhs.data();
    m_params.dhStorageSize = dhBytes;
    m_params.chunkStorage = m_chunks.data();
    m_params.chunkStorageSize = options.chunkBytes;
    for (int i = 0; i < 3; ++i) m_params.threadPriority[i] = -1;
    m_status = qelVeskInitialize(&m_params);
}

Library::~Library() {
    if (m_status == QEL_VESK_OK) qelVeskTerminate();
}

// The count includes ".", ".." and the descriptor opendir itself holds, so compare two calls
// rather than reading one as a total.
int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

int64_t ChunkUnitsInUse(int64_t expected) {
    QelVeskStatistics stats;
    qelVeskGetStatistics(&stats);
    for (int wait = 0; wait < 10000 && stats.rows[3].current != expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        qelVeskGetStatistics(&stats);
    }
    return stats.rows[3].current;
}

}  // namespace vesk2test
