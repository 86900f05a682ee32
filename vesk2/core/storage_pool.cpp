#include "vesk2/core/storage_pool.h"

#include <cstring>

#include "vesk2/core/log.h"

#if defined(QEL_SANITIZED) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define VESK_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define VESK_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#ifndef VESK_POISON
#define VESK_POISON(address, size) ((void)(address), (void)(size))
#define VESK_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#if defined(__clang__)
#define VESK_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define VESK_NO_ASAN __attribute__((no_sanitize_address))
#endif

namespace vesk2 {
namespace {

inline constexpr uint64_t kSerialShift = 32;
inline constexpr uint32_t kSerialLast = 32766;

uint64_t BitmapBytes(uint64_t units) {
    return ((units + 7) / 8 + 7) & ~uint64_t{7};
}

std::atomic_ref<uint64_t> BitmapWord(const StoragePool& pool, uint64_t word) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(pool.bitmap + word * 8));
}

uint64_t ToHost(uint64_t bigEndian) {
    return __builtin_bswap64(bigEndian);
}

using PoolOps::RangeMask;

// Sets (or clears) the bits [first, first + n) only when all of them had the other value.
bool ToggleBits(StoragePool& pool, uint64_t first, uint64_t n, bool set) {
    const uint64_t end = first + n;
    const uint64_t firstWord = first / 64;
    const uint64_t lastWord = (end - 1) / 64;
    for (uint64_t w = firstWord; w <= lastWord; ++w) {
        const uint64_t mask = RangeMask(w * 64, first, end);
        auto word = BitmapWord(pool, w);
        uint64_t raw = word.load(std::memory_order_relaxed);
        for (;;) {
            const uint64_t host = ToHost(raw);
            const uint64_t expected = set ? (host & ~mask) : (host | mask);
            if (host != expected) {
                if (!set) {
                    qelVeskLogPrintf(
                        "VESK: unexpected failure during deallocation in AtomicToggleBits\n");
                }
                // Undo the words already changed.
                for (uint64_t u = firstWord; u < w; ++u) {
                    const uint64_t undo = ToHost(RangeMask(u * 64, first, end));
                    auto changed = BitmapWord(pool, u);
                    if (set) {
                        changed.fetch_and(~undo, std::memory_order_acq_rel);
                    } else {
                        changed.fetch_or(undo, std::memory_order_acq_rel);
                    }
                }
                return false;
            }
            const uint64_t wanted = ToHost(set ? (host | mask) : (host & ~mask));
            if (word.compare_exchange_weak(raw, wanted, std::memory_order_acq_rel)) break;
        }
    }
    return true;
}

void ZeroUnits(StoragePool& pool, uint32_t index, uint32_t n) {
    uint8_t* unit = PoolOps::Unit(pool, index);
    const uint64_t bytes = static_cast<uint64_t>(n) * pool.unitSize;
    if (pool.poison) VESK_UNPOISON(unit, bytes);
    // The first word may be read at any time by a check of a stale handle.
    StoreUnitWord(unit, 0);
    std::memset(unit + 4, 0, bytes - 4);
}

}  // namespace

// Word by word with relaxed atomic loads: the record may be changing under the reader (debug
// texts are snapshots), and it may lie in a freed, poisoned unit.
VESK_NO_ASAN void ReadUnpoisoned(void* destination, const void* source, uint64_t bytes) {
    auto* dst = static_cast<uint8_t*>(destination);
    const auto* src = static_cast<const uint8_t*>(source);
    uint64_t i = 0;
    if (reinterpret_cast<uintptr_t>(src) % 8 == 0) {
        for (; i + 8 <= bytes; i += 8) {
            const uint64_t word =
                __atomic_load_n(reinterpret_cast<const uint64_t*>(src + i), __ATOMIC_RELAXED);
            std::memcpy(dst + i, &word, 8);
        }
    }
    for (; i < bytes; ++i) dst[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
}

VESK_NO_ASAN int64_t LoadUnpoisoned(const int64_t* value) {
    return __atomic_load_n(value, __ATOMIC_RELAXED);
}

// Builtins rather than std::atomic_ref, whose out-of-line helpers would be instrumented.
VESK_NO_ASAN uint32_t LoadUnitWord(const void* unit) {
    return __atomic_load_n(static_cast<const uint32_t*>(unit), __ATOMIC_ACQUIRE);
}

VESK_NO_ASAN void StoreUnitWord(void* unit, uint32_t value) {
    __atomic_store_n(static_cast<uint32_t*>(unit), value, __ATOMIC_RELEASE);
}

VESK_NO_ASAN bool ExchangeUnitWord(void* unit, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(static_cast<uint32_t*>(unit), &expected, desired, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

namespace PoolOps {

uint64_t RangeMask(uint64_t wordFirstBit, uint64_t first, uint64_t end) {
    const uint64_t lo = first > wordFirstBit ? first : wordFirstBit;
    const uint64_t hi = end < wordFirstBit + 64 ? end : wordFirstBit + 64;
    if (hi <= lo) return 0;
    const uint64_t width = hi - lo;
    const uint64_t ones = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    // The range's last bit lands on host bit 63 - (hi - 1 - wordFirstBit).
    return ones << (64 - (hi - wordFirstBit));
}

bool FirstAllocated(const StoragePool& pool, uint64_t first, uint64_t n, uint64_t& unit) {
    const uint64_t end = first + n;
    for (uint64_t w = first / 64; w * 64 < end; ++w) {
        const uint64_t host = ToHost(BitmapWord(pool, w).load(std::memory_order_acquire)) &
                              RangeMask(w * 64, first, end);
        if (host != 0) {
            unit = w * 64 + static_cast<uint64_t>(__builtin_clzll(host));
            return true;
        }
    }
    return false;
}

QelVeskStatus Initialize(StoragePool& pool, void* storage, uint64_t length, uint32_t maxUnits,
                         uint64_t unitSize, uint64_t alignment) {
    unitSize = (unitSize + alignment - 1) & ~(alignment - 1);
    pool.unitSize = unitSize;
    pool.alignment = alignment;
    if (reinterpret_cast<uintptr_t>(storage) % alignment != 0) {
        return QEL_VESK_ERROR_BAD_ALIGNMENT;
    }
    if (storage == nullptr) return QEL_VESK_ERROR_BAD_PTR;
    if (length < unitSize + 1) return QEL_VESK_ERROR_BAD_SIZE;
    // The largest N for which N units, the 8-byte-rounded bitmap and length mod 8 fit.
    const uint64_t usable = length - length % 8;
    uint64_t units = usable / unitSize;
    while (units > 0 && units * unitSize + BitmapBytes(units) > usable) --units;
    if (units == 0 || units > maxUnits) return QEL_VESK_ERROR_BAD_SIZE;
    if (units == maxUnits && units * unitSize + BitmapBytes(units) != length) {
        return QEL_VESK_ERROR_BAD_SIZE;
    }
    pool.used.store(0, std::memory_order_relaxed);
    pool.highWater.store(0, std::memory_order_relaxed);
    pool.cursorAndSerial.store((uint64_t{1} << kSerialShift) | kPoolNoUnit,
                               std::memory_order_relaxed);
    pool.count = static_cast<uint32_t>(units);
    pool.base = static_cast<uint8_t*>(storage);
    // The bitmap ends on the last whole word of the area, so its words stay aligned.
    pool.bitmap = pool.base + usable - BitmapBytes(units);
    pool.length = length;
    std::memset(storage, 0, length);
    if (pool.poison) VESK_POISON(pool.base, units * unitSize);
    pool.initialized.store(true, std::memory_order_release);
    return QEL_VESK_OK;
}

void Terminate(StoragePool& pool) {
    if (!pool.initialized.load(std::memory_order_acquire)) return;
    const uint32_t used = pool.used.load(std::memory_order_relaxed);
    if (used != 0) {
        qelVeskLogPrintf(
            "vesk2 warning: terminated with %d bytes (%d units) of %ss still allocated\n",
            static_cast<int>(used * pool.unitSize), static_cast<int>(used), pool.name);
    }
    pool.initialized.store(false, std::memory_order_release);
    VESK_UNPOISON(pool.base, pool.length);
    std::memset(pool.base, 0, pool.count * pool.unitSize);
    std::memset(pool.bitmap, 0, (pool.count + 7) / 8);
    pool.used.store(0, std::memory_order_relaxed);
    pool.count = 0;
    pool.cursorAndSerial.store(kPoolNoUnit, std::memory_order_relaxed);
    pool.base = nullptr;
    pool.bitmap = nullptr;
}

uint32_t Allocate(StoragePool& pool, uint32_t n, uint32_t* serialOut) {
    if (!pool.initialized.load(std::memory_order_acquire) || pool.count == 0 || n == 0) {
        return kPoolNoUnit;
    }
    if (static_cast<uint64_t>(pool.used.load(std::memory_order_relaxed)) + n > pool.count) {
        return kPoolNoUnit;
    }
    uint64_t state = pool.cursorAndSerial.load(std::memory_order_acquire);
    uint32_t start = static_cast<uint32_t>(state);
    uint32_t serial = static_cast<uint32_t>(state >> kSerialShift);
    uint64_t tries = 0;
    while (tries < pool.count) {
        uint64_t candidate = static_cast<uint64_t>(start) + 1;
        if (start == kPoolNoUnit) candidate = 0;
        if (candidate + n > pool.count) {
            serial = serial >= kSerialLast ? 1 : serial + 1;
            candidate = 0;
        }
        uint64_t setBit = 0;
        if (FirstAllocated(pool, candidate, n, setBit)) {
            tries += (setBit - candidate) + 1;
            start = static_cast<uint32_t>(setBit);
            continue;
        }
        if (!ToggleBits(pool, candidate, n, true)) {
            tries += 1;
            start = static_cast<uint32_t>(candidate);
            continue;
        }
        // The units count as taken only if no other allocation moved the cursor since this
        // search began: otherwise they may have been handed out and freed meanwhile, and
        // taking them again with the same serial would repeat that handle. The search then
        // starts again from where the other allocation left the cursor.
        const uint64_t claimed = (static_cast<uint64_t>(serial) << kSerialShift) |
                                 static_cast<uint32_t>(candidate + n - 1);
        if (!pool.cursorAndSerial.compare_exchange_strong(state, claimed,
                                                          std::memory_order_acq_rel)) {
            ToggleBits(pool, candidate, n, false);
            start = static_cast<uint32_t>(state);
            serial = static_cast<uint32_t>(state >> kSerialShift);
            continue;
        }
        const uint32_t now = pool.used.fetch_add(n, std::memory_order_relaxed) + n;
        uint32_t high = pool.highWater.load(std::memory_order_relaxed);
        while (now > high && !pool.highWater.compare_exchange_weak(high, now)) {
        }
        ZeroUnits(pool, static_cast<uint32_t>(candidate), n);
        if (serialOut != nullptr) *serialOut = serial;
        return static_cast<uint32_t>(candidate);
    }
    return kPoolNoUnit;
}

void Free(StoragePool& pool, uint32_t index, uint32_t n) {
    if (pool.used.load(std::memory_order_relaxed) < n || index >= pool.count ||
        static_cast<uint64_t>(index) + n > pool.count) {
        return;
    }
    // Poisoned while still owned: once the bits are clear another thread may claim the units
    // and unpoison them, and a late poison would then cover a live record.
    if (pool.poison) VESK_POISON(Unit(pool, index), static_cast<uint64_t>(n) * pool.unitSize);
    if (ToggleBits(pool, index, n, false)) pool.used.fetch_sub(n, std::memory_order_relaxed);
}

bool IsUnitAllocated(const StoragePool& pool, uint32_t index) {
    if (!pool.initialized.load(std::memory_order_acquire) || index >= pool.count) return false;
    const uint64_t host = ToHost(BitmapWord(pool, index / 64).load(std::memory_order_acquire));
    return ((host >> (63 - index % 64)) & 1) != 0;
}

bool IsAllocated(const StoragePool& pool, const void* address, uint32_t n) {
    if (!pool.initialized.load(std::memory_order_acquire) || pool.unitSize == 0) return false;
    const auto* p = static_cast<const uint8_t*>(address);
    if (p < pool.base) return false;
    const uint64_t offset = static_cast<uint64_t>(p - pool.base);
    if (offset % pool.unitSize != 0) return false;
    const uint64_t index = offset / pool.unitSize;
    if (index + n > pool.count) return false;
    for (uint64_t i = index; i < index + n; ++i) {
        if (!IsUnitAllocated(pool, static_cast<uint32_t>(i))) return false;
    }
    return true;
}

}  // namespace PoolOps
}  // namespace vesk2
