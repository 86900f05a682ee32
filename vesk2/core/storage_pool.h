// A lock-free allocator of fixed-size units over memory that the caller provides, with its
// usage bitmap at the end of the area (one bit per unit, most significant bit first, changed
// only by compare-and-swap of 64-bit big-endian words). A unit belongs to the thread whose
// compare-and-swap set its bit.
//
// In sanitizer builds the free units of a poisoning pool are poisoned, so that a read of a
// freed record is reported; code that knowingly reads a freed record (handle checks, debug
// texts) goes through ReadUnpoisoned.
#pragma once

#include <atomic>
#include <cstdint>

#include <qel/vesk2.h>

namespace vesk2 {

inline constexpr uint32_t kPoolNoUnit = 0xFFFFFFFFu;

struct StoragePool {
    const char* name = "";
    std::atomic<uint32_t> used{0};
    std::atomic<uint32_t> highWater{0};
    // Index of the last unit of the most recent allocation and the 15-bit wrap counter, in
    // one word so that a search never pairs a cursor with another search's serial. An
    // allocation stands only if the word is unchanged since its search began, so a unit freed
    // meanwhile is not handed out again under the serial it was freed with.
    std::atomic<uint64_t> cursorAndSerial{0};
    // The fields above change with every allocation and release; those below are read by
    // every lookup and chunk access, from every thread, and change only at start and stop. So
    // they start a cache line of their own, which the allocating threads do not keep taking.
    alignas(64) uint32_t count = 0;
    uint64_t unitSize = 0;
    uint64_t alignment = 0;
    uint8_t* base = nullptr;
    uint8_t* bitmap = nullptr;
    uint64_t length = 0;
    bool poison = true;
    std::atomic<bool> initialized{false};
};

namespace PoolOps {
QelVeskStatus Initialize(StoragePool& pool, void* storage, uint64_t length, uint32_t maxUnits,
                         uint64_t unitSize, uint64_t alignment);
void Terminate(StoragePool& pool);
// Claims n consecutive free units, zeroed, and returns the first index (kPoolNoUnit when it
// cannot); serialOut receives the wrap counter that this allocation saw.
uint32_t Allocate(StoragePool& pool, uint32_t n, uint32_t* serialOut = nullptr);
void Free(StoragePool& pool, uint32_t index, uint32_t n);
bool IsAllocated(const StoragePool& pool, const void* address, uint32_t n);
bool IsUnitAllocated(const StoragePool& pool, uint32_t index);
inline uint32_t GetCount(const StoragePool& pool) {
    return pool.count;
}
inline uint8_t* Unit(const StoragePool& pool, uint32_t index) {
    return pool.base + static_cast<uint64_t>(index) * pool.unitSize;
}
// The bitmap's word arithmetic. Bit i is bit (7 - i mod 8) of byte i / 8: in the host value
// of a big-endian word that starts at bit wordFirstBit, bit 63 - (i - wordFirstBit).
// The mask of the bits [first, end) that lie in that word.
uint64_t RangeMask(uint64_t wordFirstBit, uint64_t first, uint64_t end);
// The lowest allocated unit in [first, first + n), if any.
bool FirstAllocated(const StoragePool& pool, uint64_t first, uint64_t n, uint64_t& unit);
}  // namespace PoolOps

// Copies bytes that may lie in poisoned (freed) units.
void ReadUnpoisoned(void* destination, const void* source, uint64_t bytes);
// A counter that may lie in a freed record (the byte count a debug text shows).
int64_t LoadUnpoisoned(const int64_t* value);
// The first word of a unit, read atomically and whether or not the unit is free.
uint32_t LoadUnitWord(const void* unit);
void StoreUnitWord(void* unit, uint32_t value);
// Replaces the first word of a unit when it holds `expected`; the unit may be free.
bool ExchangeUnitWord(void* unit, uint32_t expected, uint32_t desired);

}  // namespace vesk2
