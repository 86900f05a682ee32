// A dearchiver over a work buffer owned by the test, installed in a filter slot for the
// object's life, and the 64-byte aligned blocks that work and mount buffers are made of.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <qel/vesk2.h>

namespace vesk2test {

struct AlignedBuffer {
    explicit AlignedBuffer(uint64_t n)
        : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) & ~uint64_t{63}))) {}
    ~AlignedBuffer() { std::free(bytes); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* bytes;
};

class InstalledDearchiver {
public:
    InstalledDearchiver(int32_t slot, uint64_t workBuffer, uint64_t flags = 0)
        : m_work(workBuffer), m_slot(slot) {
        m_context.sizeOfContext = sizeof(m_context);
        m_context.workBufferSize = workBuffer;
        m_context.pWorkBuffer = m_work.bytes;
        m_context.flags = flags;
        m_status = qelVeskIOFilterAdd(slot, qelVeskIOFilterKobelDearchiver, &m_context);
    }
    ~InstalledDearchiver() {
        if (m_status == QEL_VESK_OK) qelVeskIOFilterRemove(m_slot);
    }
    InstalledDearchiver(const InstalledDearchiver&) = delete;
    InstalledDearchiver& operator=(const InstalledDearchiver&) = delete;

    QelVeskStatus status() const { return m_status; }
    // The work-buffer slots in use.
    uint64_t slotMask() const {
        return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(m_context.reserved[1])).load();
    }

private:
    AlignedBuffer m_work;
    QelVeskKobelDearchiverContext m_context{};
    int32_t m_slot;
    QelVeskStatus m_status;
};

}  // namespace vesk2test
