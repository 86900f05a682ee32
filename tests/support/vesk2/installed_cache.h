// A RAM cache over a work buffer owned by the test, installed in a filter slot for the
// object's life, with a look at its blocks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include <qel/vesk2.h>

#include "vesk2/filters/cache.h"

namespace vesk2test {

class InstalledCache {
public:
    // prefix NULL: the cache for every path that no other cache takes.
    InstalledCache(int32_t slot, uint64_t workBufferSize, uint64_t blockSize,
                   const char* prefix = nullptr)
        : m_buffer(workBufferSize / 8 + 1), m_slot(slot) {
        m_context.sizeOfContext = sizeof(QelVeskRamCacheContext);
        m_context.workBufferSize = workBufferSize;
        m_context.blockSize = blockSize;
        m_context.pWorkBuffer = m_buffer.data();
        m_context.pPath = prefix;
        m_status = qelVeskIOFilterAdd(slot, qelVeskIOFilterCache, &m_context);
    }
    ~InstalledCache() {
        if (m_status == QEL_VESK_OK) qelVeskIOFilterRemove(m_slot);
    }
    InstalledCache(const InstalledCache&) = delete;
    InstalledCache& operator=(const InstalledCache&) = delete;

    QelVeskStatus status() const { return m_status; }
    QelVeskRamCacheContext& context() { return m_context; }
    vesk2::RamCacheHeader& header() { return vesk2::RamCache::HeaderOf(m_context); }

    // No block is referenced or being filled.
    bool Quiet() {
        vesk2::RamCacheHeader& h = header();
        for (uint32_t i = 0; i < h.blockCount; ++i) {
            const vesk2::CacheBlock& b = h.blocks[i];
            if (b.refcount != 0 || b.state == vesk2::kCACHE_BUSY ||
                b.state == vesk2::kCACHE_PURGE) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<uint64_t> m_buffer;  // 8-byte aligned
    QelVeskRamCacheContext m_context{};
    int32_t m_slot;
    QelVeskStatus m_status;
};

// Waits for a read of [offset, offset + length) that may have been cancelled, and counts it:
// a successful read must return exactly the source's bytes, clipped at its end; any outcome
// other than success or CANCELLED is wrong. Deletes the op.
template <typename Bytes, typename Source>
void CountCancellableRead(QelVeskOp op, const Bytes& buffer, const Source& source, int64_t offset,
                          int64_t length, std::atomic<int>& succeeded, std::atomic<int>& wrong) {
    const QelVeskStatus status = qelVeskOpWait(op);
    if (status == QEL_VESK_OK) {
        const int64_t expected =
            std::min<int64_t>(length, static_cast<int64_t>(source.size()) - offset);
        if (qelVeskOpGetActualCount(op) != expected ||
            std::memcmp(buffer.data(), source.data() + offset, static_cast<size_t>(expected)) !=
                0) {
            wrong.fetch_add(1);
        }
        succeeded.fetch_add(1);
    } else if (status != QEL_VESK_ERROR_CANCELLED) {
        wrong.fetch_add(1);
    }
    qelVeskOpDelete(op);
}

struct CancellableReads {
    uint32_t threads = 4;
    int readsPerThread = 0;
    uint32_t firstSeed = 0;  // thread t draws from a generator seeded with firstSeed + t
    int64_t bufferSize = 0;  // each read asks for 1 to bufferSize bytes
};
struct ReadCounts {
    int succeeded = 0;
    int wrong = 0;
};

// Reads concurrently from `threads` threads: each read picks one of the handles (when there is
// more than one), a random offset inside its source and a random length, is cancelled one time
// in four and is counted by CountCancellableRead. Source i holds the bytes of handle i.
template <typename Source>
ReadCounts ReadConcurrentlyWithCancels(std::span<const QelVeskFH> handles,
                                       std::span<const Source* const> sources,
                                       const CancellableReads& plan) {
    std::atomic<int> wrong{0};
    std::atomic<int> succeeded{0};
    auto reader = [&](uint32_t seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> buffer(static_cast<size_t>(plan.bufferSize));
        for (int i = 0; i < plan.readsPerThread; ++i) {
            const size_t which = handles.size() > 1 ? random() % handles.size() : 0;
            const Source& data = *sources[which];
            const auto offset = static_cast<int64_t>(random() % data.size());
            const auto length = 1 + static_cast<int64_t>(random() % buffer.size());
            const QelVeskOp op =
                qelVeskFHPread(nullptr, handles[which], buffer.data(), length, offset);
            if (random() % 4 == 0) qelVeskOpCancel(op);
            CountCancellableRead(op, buffer, data, offset, length, succeeded, wrong);
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < plan.threads; ++t) threads.emplace_back(reader, plan.firstSeed + t);
    for (std::thread& thread : threads) thread.join();
    return {succeeded.load(), wrong.load()};
}

}  // namespace vesk2test
