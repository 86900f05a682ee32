// The I/O schedulers' cost model: a cost per chunk type (per 64 KiB for reads and writes), a
// seek cost to another file or region and a cost per 64 KiB of seek distance inside one, all
// retuned from the measured time of every chunk. A new chunk goes where a simulation of the
// whole queue gives the fewest missed deadlines, then the earliest end.
#include <algorithm>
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

// The seek to a read or write at `to` from the device position `from`.
int64_t SeekCost(const PredictedPosition& to, const PredictedPosition& from, int64_t seekCost,
                 int64_t costPer64K) {
    if (!SameSpace(to, from)) return seekCost;
    return to.location == from.location
               ? 0
               : SeekWithin(Distance(to.location, from.location), costPer64K);
}

// deadline - end, held at the ends of the i64 range instead of overflowing.
int64_t Slack(int64_t deadline, int64_t end) {
    int64_t slack;
    if (__builtin_sub_overflow(deadline, end, &slack)) return deadline < 0 ? INT64_MIN : INT64_MAX;
    return slack;
}

bool WantsLocation(const ChunkHeader* chunk) {
    return (chunk->flags & kChunkWantsLocation) != 0;
}

// An i8 priority as a 32-bit value, -128 to 127.
int32_t PriorityOf(int8_t priority) {
    return priority;
}

int32_t PriorityOf(const ChunkHeader* chunk) {
    return PriorityOf(chunk->priority);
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

void DiscLocation(uint16_t id) {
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

Scheduler::ChunkCost Scheduler::CostOf(uint16_t id) {
    const ChunkHeader* chunk = ChunkAt(id);
    ChunkCost cost{};
    cost.transfer = WantsLocation(chunk);
    if (cost.transfer) {
        const auto& t = *static_cast<const TransferChunk*>(chunk);
        cost.at = ChunkPosition(id);
        cost.length = static_cast<uint64_t>(t.length);
        cost.fixed = t.length * m_typeCost[chunk->type] / 65536;
    } else {
        cost.fixed = m_typeCost[chunk->type];
    }
    return cost;
}

void Scheduler::Advance(const ChunkCost& cost, int64_t& time, PredictedPosition& position) {
    if (!cost.transfer) {
        time += cost.fixed;
        position.handle = -1;
        return;
    }
    time += cost.fixed + SeekCost(cost.at, position, m_seekCost, m_seekCostPer64K);
    position = {cost.at.handle, cost.at.location + cost.length};
}

void Scheduler::EstimateChunk(uint16_t id, int32_t& effective, int32_t reference, int32_t& higher,
                              int32_t& equal, int32_t& misses, int64_t& time,
                              PredictedPosition& position) {
    const ChunkHeader* chunk = ChunkAt(id);
    Advance(CostOf(id), time, position);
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
    return ChooseInsertPosition(PrepareInsert(id));
}

Scheduler::InsertQuery Scheduler::PrepareInsert(uint16_t id) {
    ChunkHeader* c = ChunkAt(id);
    if (c->deadline == 0) c->deadline = qelVeskTimeNow() + kDefaultQueueDeadline;
    InsertQuery query{};
    query.count = QueueCount();
    query.settled = true;
    query.position = query.count;
    if (query.count == 0) {
        query.position = 0;
        return query;
    }
    const uint64_t count = query.count;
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
            return query;
        }
    }
    const int64_t startTime = m_predictedTime != 0 ? m_predictedTime : qelVeskTimeNow() + 10000;
    query.settled = false;
    query.queueEnd = SimulateQueue(startTime, m_predictedPosition, count);
    query.cost = CostOf(id);
    query.deadline = c->deadline;
    query.missedPriority = PriorityOf(c);
    return query;
}

uint64_t Scheduler::ChooseInsertPosition(const InsertQuery& query) {
    if (query.settled) return query.position;
    const uint64_t count = query.count;
    const int64_t queueEnd = query.queueEnd;
    const InsertSearch& s = *m_search;
    const ChunkCost& cost = query.cost;
    const int64_t deadline = query.deadline;
    const int32_t missedPriority = query.missedPriority;
    const int64_t seekCost = m_seekCost;
    const int64_t seekCostPer64K = m_seekCostPer64K;
    // Where c leaves the device.
    const PredictedPosition end = {cost.at.handle, cost.at.location + cost.length};
    uint32_t bestMisses = 0xFFFFFFFFu;
    int64_t bestEnd = INT64_MAX;
    uint64_t best = count;
    auto consider = [&](uint64_t p, int32_t misses, int64_t time, int64_t duration) {
        const auto total = static_cast<uint32_t>(misses);
        bool wins = total < bestMisses || (total == bestMisses && time < bestEnd);
        if (!wins && total == bestMisses && time == bestEnd) wins = cost.transfer || duration > 0;
        if (wins) {
            bestMisses = total;
            bestEnd = time;
            best = p;
        }
    };
    // c at place p, as an estimate with reference priority 0 would simulate it: its duration.
    auto durationAt = [&](const InsertSearch& search, uint64_t p) {
        if (!cost.transfer) return cost.fixed;
        return cost.fixed +
               SeekCost(cost.at, {search.handle[p], search.location[p]}, seekCost, seekCostPer64K);
    };
    int32_t prefixMisses = 0;
    // The effective priority of the chunk in front of p; in front of the queue it is above
    // every priority, so that place 0 is always a candidate.
    int32_t previousEffective = 128;
    for (uint64_t p = 0; p < count; ++p) {
        const int64_t duration = durationAt(s, p);
        int32_t misses = prefixMisses;
        int32_t effective = -129;
        if (s.time[p] + duration > deadline) {
            ++misses;
            effective = missedPriority;
        }
        // The chunks up to the next read or write are delayed by c's own time; that read or
        // write also seeks from where c left the device instead of from where it was
        // simulated to seek from, and every chunk after it is delayed by the same amount.
        const uint64_t next = s.nextTransfer[p];
        int64_t tailDelay = duration;
        if (next < count) {
            PredictedPosition after = cost.transfer ? end : PredictedPosition{-1, s.location[p]};
            if (next > p) after.handle = -1;
            const PredictedPosition at = {s.handle[next + 1], s.start[next]};
            tailDelay += SeekCost(at, after, seekCost, seekCostPer64K) - s.seek[next];
        }
        bool rejected = false;
        bool equalAfter = false;
        if (duration > s.runSlack[p] || (next < count && tailDelay > s.suffixSlack[next])) {
            // Some chunk behind c may miss: each is late by its delay beyond its slack.
            for (uint64_t q = p; q < count; ++q) {
                int32_t e = -129;
                if ((q < next ? duration : tailDelay) > s.slack[q]) {
                    ++misses;
                    e = PriorityOf(s.priority[q]);
                }
                if (e > effective) {
                    rejected = true;
                    break;
                }
                if (e == effective) equalAfter = true;
            }
        } else {
            // Nothing behind c misses: every chunk there has effective priority -129.
            equalAfter = effective == -129;
        }
        if (!rejected && (previousEffective >= effective || equalAfter)) {
            consider(p, misses, queueEnd + tailDelay, duration);
        }
        // The chunk at p joins the prefix: it misses when it ends after its deadline.
        if (s.slack[p] < 0) {
            ++prefixMisses;
            previousEffective = PriorityOf(s.priority[p]);
        } else {
            previousEffective = -129;
        }
    }
    // c at the end of the queue delays nobody.
    const int64_t duration = durationAt(s, count);
    const int64_t time = s.time[count] + duration;
    const bool missed = time > deadline;
    if (previousEffective >= (missed ? missedPriority : -129)) {
        consider(count, prefixMisses + (missed ? 1 : 0), time, duration);
    }
    return best;
}

int64_t Scheduler::SimulateQueue(int64_t startTime, PredictedPosition startPosition,
                                 uint64_t count) {
    InsertSearch& s = *m_search;
    const int64_t seekCost = m_seekCost;
    const int64_t seekCostPer64K = m_seekCostPer64K;
    int64_t time = startTime;
    PredictedPosition position = startPosition;
    for (uint64_t q = 0; q < count; ++q) {
        s.time[q] = time;
        s.handle[q] = position.handle;
        s.location[q] = position.location;
        const uint16_t id = At(q);
        const ChunkHeader* chunk = ChunkAt(id);
        const ChunkCost cost = CostOf(id);
        if (cost.transfer) {
            const int64_t seek = SeekCost(cost.at, position, seekCost, seekCostPer64K);
            s.start[q] = cost.at.location;
            s.seek[q] = seek;
            time += cost.fixed + seek;
            position = {cost.at.handle, cost.at.location + cost.length};
        } else {
            time += cost.fixed;
            position.handle = -1;
        }
        s.slack[q] = Slack(chunk->deadline, time);
        s.priority[q] = chunk->priority;
        s.nextTransfer[q] = cost.transfer ? 1 : 0;
    }
    s.time[count] = time;
    s.handle[count] = position.handle;
    s.location[count] = position.location;
    s.runSlack[count] = INT64_MAX;
    s.suffixSlack[count] = INT64_MAX;
    s.nextTransfer[count] = static_cast<uint16_t>(count);
    for (uint64_t q = count; q-- > 0;) {
        const int64_t slack = s.slack[q];
        const bool transfer = s.nextTransfer[q] != 0;
        s.nextTransfer[q] = transfer ? static_cast<uint16_t>(q) : s.nextTransfer[q + 1];
        s.runSlack[q] = transfer ? INT64_MAX : std::min(slack, s.runSlack[q + 1]);
        s.suffixSlack[q] = std::min(slack, s.suffixSlack[q + 1]);
    }
    return time;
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
