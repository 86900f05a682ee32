// The I/O schedulers' cost model: a cost per chunk type (per 64 KiB for reads and writes), a
// seek cost to another file or region and a cost per 64 KiB of seek distance inside one, all
// retuned from the measured time of every chunk. A new chunk goes where a simulation of the
// whole queue gives the fewest missed deadlines, then the earliest end.
#include <cstring>

#include "vesk2/core/log.h"
#include "vesk2/platform/host_services.h"
#include "vesk2/sched/scheduler.h"

namespace vesk2 {
namespace {

inline constexpr uint64_t kSameFileMask = 0xEFFFFFF000000000ull;
inline constexpr uint64_t kDigestFileMask = 0x6FFFFFF000000000ull;
inline constexpr uint64_t kKeyFromDigest = 0x8000000000000000ull;
inline constexpr int64_t kSeekCap = 1000000000;
inline constexpr uint64_t kSequentialSlack = 32768;

bool SameSpace(const PredictedPosition& a, const PredictedPosition& b) {
    if (a.handle != b.handle) return false;
    if ((a.location & kKeyFromDigest) != 0) {
        return (a.location & kSameFileMask) == (b.location & kSameFileMask);
    }
    return true;
}

// |a - b| of two locations or offsets, taken unsigned so that no difference overflows.
uint64_t Distance(uint64_t a, uint64_t b) {
    return a >= b ? a - b : b - a;
}

// The seek cost over a distance within one space: per 64 KiB, at most 1 s.
int64_t SeekWithin(uint64_t distance, int64_t costPer64K) {
    const uint64_t units = distance / 65536;
    int64_t seek = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(units), costPer64K, &seek) || seek < 0 ||
        seek > kSeekCap) {
        return kSeekCap;
    }
    return seek;
}

// The chunk's i8 priority as a 32-bit value, -128 to 127.
int32_t PriorityOf(const ChunkHeader* chunk) {
    return chunk->priority;
}

int64_t Blend(int64_t cost, int64_t sample) {
    return (cost * 19 + sample) / 20;
}

}  // namespace

PredictedPosition ChunkPosition(uint16_t id) {
    const auto& t = ChunkAs<TransferChunk>(id);
    if (t.locationKey != kNoLocation) return {-2, t.locationKey};
    return {static_cast<int32_t>(t.fh), static_cast<uint64_t>(t.offset)};
}

void ComputeLocationKey(uint16_t id) {
    auto& t = ChunkAs<TransferChunk>(id);
    const FHRecord* fh = LookupFH(t.fh);
    if (fh == nullptr) {
        t.locationKey = 1;
        return;
    }
    uint64_t first = 0, second = 0, third = 0;
    if (HostDiscMapLocation(HashedPathOps::Text(fh->path), t.offset, t.length, &first, &second,
                            &third) == 0) {
        t.locationKey = second << 16;
        return;
    }
    uint64_t word;
    std::memcpy(&word, fh->path.digest, sizeof(word));
    t.locationKey = ((word & kDigestFileMask) + static_cast<uint64_t>(t.offset)) | kKeyFromDigest;
}

void Scheduler::Estimate(uint16_t id, int32_t& effective, int32_t reference, int32_t& higher,
                         int32_t& equal, int32_t& misses, int64_t& time,
                         PredictedPosition& position) {
    const ChunkHeader* chunk = ChunkAt(id);
    if ((chunk->flags & kChunkWantsLocation) == 0) {
        time += m_typeCost[chunk->type];
        position.handle = -1;
    } else {
        const auto& t = *static_cast<const TransferChunk*>(chunk);
        const PredictedPosition p = ChunkPosition(id);
        int64_t seek;
        if (SameSpace(p, position)) {
            seek = p.location == position.location
                       ? 0
                       : SeekWithin(Distance(p.location, position.location), m_seekCostPer64K);
        } else {
            seek = m_seekCost;
        }
        const int64_t transfer = t.length * m_typeCost[chunk->type] / 65536;
        time += transfer + seek;
        position = {p.handle, p.location + static_cast<uint64_t>(t.length)};
    }
    if (time > chunk->deadline) {
        ++misses;
        effective = PriorityOf(chunk);
    } else {
        effective = -129;
    }
    if (effective > reference) {
        ++higher;
    } else if (effective == reference) {
        ++equal;
    }
}

uint64_t Scheduler::FindInsertPosition(uint16_t id) {
    ChunkHeader* c = ChunkAt(id);
    if (c->deadline == 0) c->deadline = qelVeskTimeNow() + kDefaultQueueDeadline;
    const uint64_t count = QueueCount();
    if (count == 0) return 0;
    const bool isTransfer = (c->flags & kChunkWantsLocation) != 0;
    const uint16_t lastId = At(count - 1);
    const ChunkHeader* last = ChunkAt(lastId);
    if (isTransfer && (last->flags & kChunkWantsLocation) != 0 &&
        (c->type == CHUNK_FH_READ || c->type == CHUNK_FH_WRITE) &&
        (last->type == CHUNK_FH_READ || last->type == CHUNK_FH_WRITE)) {
        const PredictedPosition cp = ChunkPosition(id);
        const PredictedPosition lp = ChunkPosition(lastId);
        const uint64_t lastEnd =
            lp.location + static_cast<uint64_t>(static_cast<const TransferChunk*>(last)->length);
        if (cp.handle == lp.handle && c->priority == last->priority &&
            last->deadline <= c->deadline && Distance(cp.location, lastEnd) < kSequentialSlack) {
            return count;
        }
    }
    int64_t prefixTime = m_predictedTime != 0 ? m_predictedTime : qelVeskTimeNow() + 10000;
    PredictedPosition prefixPosition = m_predictedPosition;
    int32_t prefixMisses = 0;
    int32_t previousEffective = 128;
    uint32_t bestMisses = 0xFFFFFFFFu;
    int64_t bestEnd = INT64_MAX;
    uint64_t best = count;
    for (uint64_t p = 0; p <= count; ++p) {
        int64_t time = prefixTime;
        PredictedPosition position = prefixPosition;
        int32_t misses = prefixMisses;
        int32_t effective = 0, higher = 0, equal = 0;
        Estimate(id, effective, 0, higher, equal, misses, time, position);
        const int64_t duration = time - prefixTime;
        bool rejected = false;
        bool equalAfter = false;
        for (uint64_t q = p; q < count; ++q) {
            int32_t e = 0, h = 0, eq = 0;
            Estimate(At(q), e, effective, h, eq, misses, time, position);
            if (e > effective) {
                rejected = true;
                break;
            }
            if (e == effective) equalAfter = true;
        }
        const bool candidate =
            !rejected && (p == 0 || previousEffective >= effective || equalAfter);
        if (candidate) {
            const auto total = static_cast<uint32_t>(misses);
            bool wins = total < bestMisses || (total == bestMisses && time < bestEnd);
            if (!wins && total == bestMisses && time == bestEnd) wins = isTransfer || duration > 0;
            if (wins) {
                bestMisses = total;
                bestEnd = time;
                best = p;
            }
        }
        if (p < count) {
            int32_t h = 0, eq = 0;
            Estimate(At(p), previousEffective, 0, h, eq, prefixMisses, prefixTime, prefixPosition);
        }
    }
    return best;
}

void Scheduler::UpdateModel(uint8_t type, bool wantsLocation, PredictedPosition chunkPosition,
                            PredictedPosition previous, int64_t elapsed) {
    const int64_t estimate = m_typeCost[type];
    bool typeUpdate = !wantsLocation;
    if (wantsLocation) {
        const uint64_t d = Distance(chunkPosition.location, previous.location);
        if (d == 0 && chunkPosition.handle == previous.handle) {
            typeUpdate = elapsed > 100000;
        } else {
            const int64_t excess = elapsed - estimate;
            if (excess > 0) {
                const bool otherSpace =
                    chunkPosition.handle != previous.handle ||
                    ((chunkPosition.location & kKeyFromDigest) != 0 &&
                     ((chunkPosition.location ^ previous.location) & kSameFileMask) != 0);
                if (otherSpace) {
                    if (excess > 10000) m_seekCost = Blend(m_seekCost, excess);
                } else if (d >= kSequentialSlack) {
                    const auto units = static_cast<int64_t>(d / 65536);
                    const int64_t sample = excess / (units > 1 ? units : 1);
                    if (sample > 10000) m_seekCostPer64K = Blend(m_seekCostPer64K, sample);
                }
            }
        }
    }
    if (typeUpdate) {
        int64_t updated = Blend(estimate, elapsed);
        if (updated == estimate) {
            updated =
                elapsed > estimate ? estimate + 1 : (elapsed < estimate ? estimate - 1 : estimate);
        }
        m_typeCost[type] = updated;
    }
}

}  // namespace vesk2
