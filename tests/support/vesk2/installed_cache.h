// A RAM cache over a work buffer owned by the test, installed in a filter slot for the
// object's life, with a look at its blocks.
#pragma once

#include <cstdint>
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

}  // namespace vesk2test
