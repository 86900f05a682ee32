/*
 * Turns units of a storage pool into records named by 32-bit handles, with one set of functions
 * serving three tables that differ in kind. Allocation packs the handle and writes it into the
 * unit's first word, and a lookup succeeds only while that word still equals the handle. Freeing
 * clears the word before the unit goes back to the pool, so old handles stop resolving. A lookup
 * takes no hold on the record, so its pointer is good only until the handle is freed.
 */
#include "vesk2/core/handle_table.h"

#include <cstring>

#include "vesk2/core/debug_text.h"
#include "vesk2/core/log.h"

namespace vesk2 {

HandleTable g_opTable{{.name = "op"}, kHandleKindOp};
HandleTable g_fhTable{{.name = "FH"}, kHandleKindFH};
HandleTable g_dhTable{{.name = "DH"}, kHandleKindDH};

namespace {

// For 0x0005800A the index is 10, the kind is 2 (a file handle) and the serial is 5.
uint32_t IndexOf(uint32_t h) {
    return h & 0x3FFF;
}
uint32_t KindOf(uint32_t h) {
    return (h >> 14) & 3;
}

HandleTable* TableOfKind(uint32_t kind) {
    switch (kind) {
        case kHandleKindOp: return &g_opTable;
        case kHandleKindFH: return &g_fhTable;
        case kHandleKindDH: return &g_dhTable;
        default: return nullptr;
    }
}

// Only prints and hands result back; execution continues in the caller.
uint8_t ReportAssertion(const char* file, int line, uint8_t result, const char* message) {
    char text[512];
    std::snprintf(text, sizeof(text), "An assertion fired in: %s @ line: %d\n", file, line);
    std::printf("%s", text);
    if (message != nullptr) {
        std::snprintf(text, sizeof(text), "Assertion failed: %s\n", message);
        std::printf("%s", text);
    }
    return result;
}

}  // namespace

namespace HandleOps {

// The unit limit of 16384 matches the 14 index bits of a handle. A larger index would be masked
// onto another unit.
QelVeskStatus Initialize(HandleTable& table, void* storage, uint64_t length, uint64_t alignment,
                         uint64_t recordSize) {
    return PoolOps::Initialize(table.pool, storage, length, kMaxHandleUnits, recordSize, alignment);
}

void Terminate(HandleTable& table) {
    PoolOps::Terminate(table.pool);
}

// Returns 0 when the pool has no unit left. No real handle is 0, because the kinds start at 1.
uint32_t AllocateHandle(HandleTable& table) {
    uint32_t serial = 0;
    const uint32_t index = PoolOps::Allocate(table.pool, 1, &serial);
    if (index == kPoolNoUnit) return 0;
    // The mask keeps 15 serial bits and leaves bit 31 clear, so handles are positive as int32_t,
    // which Lookup demands. Serials 1 and 0x8001 give the same bits.
    const uint32_t h = (index & 0x3FFF) | (table.kind << 14) | ((serial << 16) & 0x7FFF0000);
    StoreUnitWord(PoolOps::Unit(table.pool, index), h);
    return h;
}

void* Lookup(HandleTable& table, uint32_t h) {
    if (static_cast<int32_t>(h) <= 0 || KindOf(h) != table.kind) return nullptr;
    const StoragePool& pool = table.pool;
    if (!pool.initialized.load(std::memory_order_acquire)) return nullptr;
    if (pool.used.load(std::memory_order_relaxed) == 0) return nullptr;
    const uint32_t index = IndexOf(h);
    // The range test comes first, so that the pool is not asked about a unit beyond its count.
    if (index >= pool.count || !PoolOps::IsUnitAllocated(pool, index)) return nullptr;
    void* unit = PoolOps::Unit(pool, index);
    if (LoadUnitWord(unit) != h) return nullptr;
    return unit;
}

// Checks kind and range but not whether the unit is allocated or still carries h, so a non-null
// result does not prove a live record.
void* RawUnit(HandleTable& table, uint32_t h) {
    if (KindOf(h) != table.kind || IndexOf(h) >= table.pool.count) return nullptr;
    return PoolOps::Unit(table.pool, IndexOf(h));
}

void FreeHandle(HandleTable& table, uint32_t h) {
    const uint32_t index = IndexOf(h);
    if (h != 0 && index < table.pool.count && KindOf(h) == table.kind) {
        void* unit = PoolOps::Unit(table.pool, index);
        // Claim the record: of two threads freeing one handle, one wins.
        if (PoolOps::IsUnitAllocated(table.pool, index) && ExchangeUnitWord(unit, h, 0)) {
            PoolOps::Free(table.pool, index, 1);
            return;
        }
    }
    void* unit = index < table.pool.count ? PoolOps::Unit(table.pool, index) : nullptr;
    const uint32_t found = unit != nullptr ? LoadUnitWord(unit) : 0;
    qelVeskLogPrintf("VESK: Unexpected error while deallocating a handle\n");
    qelVeskLogPrintf("VESK: pHandle->h 0x%08x, h 0x%08x\n", found, h);
    HandleTable* own = TableOfKind(KindOf(h));
    // The handle may be live in another table, such as a directory handle passed to the file
    // table; its record is then printed to help find the caller.
    if (static_cast<int32_t>(h) > 0 && own != nullptr && Lookup(*own, h) != nullptr) {
        char text[512];
        RecordToString(h, text, sizeof(text));
        qelVeskLogPrintf("%s\n", text);
    } else {
        qelVeskLogPrintf("VESK: could not find a handle matching h\n");
    }
    if (unit == nullptr || LoadUnitWord(unit) != h) {
        ReportAssertion("handletable", 111, 1, "pHandle->h == h");
    }
}

// Returns the number of units in use, not the number written, so a null out serves as a size
// query. With 5 in use and a capacity of 3 it writes three handles and returns 5; unused entries
// are zeroed.
uint32_t GetAll(HandleTable& table, uint32_t* out, uint64_t capacity) {
    if (out == nullptr) capacity = 0;
    const StoragePool& pool = table.pool;
    const uint32_t used = pool.used.load(std::memory_order_relaxed);
    uint64_t written = 0;
    uint32_t found = 0;
    if (pool.initialized.load(std::memory_order_acquire)) {
        for (uint32_t i = 0; i < pool.count && written < capacity && found < used; ++i) {
            if (!PoolOps::IsUnitAllocated(pool, i)) continue;
            const uint32_t h = LoadUnitWord(PoolOps::Unit(pool, i));
            // A unit can be allocated while its handle word is still, or already, zero during a
            // concurrent allocation or free.
            if (h == 0) continue;
            ++found;
            out[written++] = h;
        }
    }
    for (uint64_t i = written; i < capacity; ++i) out[i] = 0;
    return used;
}

}  // namespace HandleOps

// A zero or stale target matches neither lookup and is ignored, without the error output
// FreeHandle would print.
void FreeTargetHandle(uint32_t target) {
    if (LookupFH(target) != nullptr) {
        HandleOps::FreeHandle(g_fhTable, target);
    } else if (LookupDH(target) != nullptr) {
        HandleOps::FreeHandle(g_dhTable, target);
    }
}

}  // namespace vesk2
