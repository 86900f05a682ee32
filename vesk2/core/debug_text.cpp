/*
 * Turns ops, handles, chunks, filters and dates into one line of text for logs. An entry point
 * calls Begin to settle the buffer and empty it, then adds fields with AppendText, which cuts the
 * text off when the room runs out. Ops and handles go through RecordText, which copies the record
 * first and lets a lambda describe the copy. ChunkToString works on the chunk itself under the
 * chunk mutex, and for a ROOT it writes the op's text into the rest of its own buffer.
 */
#include "vesk2/core/debug_text.h"

#include <cstdarg>
#include <ctime>

#include "vesk2/core/chunk.h"
#include "vesk2/core/handle_table.h"
#include "vesk2/core/log.h"
#include "vesk2/core/op.h"
#include "vesk2/core/status.h"
#include "vesk2/platform/format.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

// Indexed by the op kind, so the order must follow the numbering of the kinds. A name too many
// does not compile, but one too few leaves a null pointer at the end without an error.
constexpr const char* kOpKindNames[kOpKindCount] = {"OP_DELETE",
                                                    "OP_DH_CLOSE",
                                                    "OP_DH_OPEN",
                                                    "OP_DH_READ",
                                                    "OP_DH_READ_BULK",
                                                    "OP_DIRECTORY_CREATE",
                                                    "OP_DIRECTORY_DELETE",
                                                    "OP_DIRECTORY_EXISTS",
                                                    "OP_EXISTS",
                                                    "OP_FH_CLOSE",
                                                    "OP_FH_OPEN",
                                                    "OP_FH_PREADV",
                                                    "OP_FH_PWRITEV",
                                                    "OP_FH_READV",
                                                    "OP_FH_STAT",
                                                    "OP_FH_SYNC",
                                                    "OP_FH_TRUNCATE",
                                                    "OP_FH_WRITEV",
                                                    "OP_FILE_DELETE",
                                                    "OP_FILE_EXISTS",
                                                    "OP_FILE_GET_SIZE",
                                                    "OP_PATH_READ",
                                                    "OP_PATH_WRITE",
                                                    "OP_PREFETCH_FH",
                                                    "OP_PREFETCH_FH_RANGE",
                                                    "OP_PREFETCH_FILE",
                                                    "OP_PREFETCH_FILE_RANGE",
                                                    "OP_RENAME",
                                                    "OP_RESOLVE",
                                                    "OP_STAT",
                                                    "OP_TRUNCATE",
                                                    "OP_ARCHIVE_QUERY",
                                                    "OP_ARCHIVE_MOUNT",
                                                    "OP_ARCHIVE_UNMOUNT",
                                                    "OP_CH_STAT",
                                                    "OP_DEVCTL",
                                                    "OP_IOCTL",
                                                    "OP_SYNC"};

// Indexed by the chunk type under the same rule. A comma lost between two names would join them
// and shift those that follow.
constexpr const char* kChunkTypeNames[kChunkTypeCount] = {
    "CHUNK_NULL",        "CHUNK_ROOT",          "CHUNK_PARENT",        "CHUNK_CHILD",
    "CHUNK_CALLBACK",    "CHUNK_BUFFER",        "CHUNK_FH_OPEN",       "CHUNK_FH_READ",
    "CHUNK_FH_WRITE",    "CHUNK_FH_BARRIER",    "CHUNK_FH_SYNC",       "CHUNK_FH_CLOSE",
    "CHUNK_DH_OPEN",     "CHUNK_DH_READ",       "CHUNK_DH_READ_BULK",  "CHUNK_DH_CLOSE",
    "CHUNK_DIR_EXISTS",  "CHUNK_DIR_CREATE",    "CHUNK_DIR_DELETE",    "CHUNK_FILE_EXISTS",
    "CHUNK_FILE_DELETE", "CHUNK_FILE_SIZE",     "CHUNK_DELETE",        "CHUNK_EXISTS",
    "CHUNK_STAT",        "CHUNK_TRUNCATE",      "CHUNK_PREFETCH",      "CHUNK_RESOLVE",
    "CHUNK_RENAME",      "CHUNK_ARCHIVE_QUERY", "CHUNK_ARCHIVE_MOUNT", "CHUNK_ARCHIVE_UNMOUNT",
    "CHUNK_CHSTAT",      "CHUNK_DEVCTL",        "CHUNK_IOCTL",         "CHUNK_SYNC"};

// Hold the digits of a number without a name until the next such call overwrites them. Numbers are
// cut to 16 bits, so the longest, 65535, takes 6 of the 8 bytes.
char g_kindNumber[8];
char g_typeNumber[8];

// Finds the end of the text and prints there. The buffer must already hold a terminated string and
// size must be at least 1, both of which Begin ensures.
void AppendText(char* buffer, uint64_t size, const char* format, ...) {
    const uint64_t used = StrLen(buffer);
    // Needs room for one character and the terminator. With size 16 and 14 characters used, one
    // more fits; with 15 used, the new text is dropped.
    if (used + 2 <= size) {
        va_list arguments;
        va_start(arguments, format);
        VSNPrintf(buffer + used, size - used, format, arguments);
        va_end(arguments);
    }
    // Keeps the text terminated even when it was cut off.
    buffer[size - 1] = '\0';
}

// Picks the caller's buffer or the next static one; false when nothing may be written.
bool Begin(char*& buffer, uint64_t& size) {
    // Both arguments may be changed: with a null buffer the caller's size is ignored and that of
    // the static text is used. Callers return the buffer variable afterwards, so they hand out
    // whichever one was chosen.
    if (buffer == nullptr) {
        buffer = NextStaticText();
        size = kStaticTextSize;
    }
    // Not even a terminator fits into a buffer of size 0, so it is left untouched and the caller
    // gets its pointer back.
    if (size == 0) return false;
    buffer[0] = '\0';
    return true;
}

// Replaces a missing path by an empty string, so that the formats below do not receive a null
// pointer.
const char* PathText(const HashedPath& path) {
    const char* text = HashedPathOps::Text(path);
    return text != nullptr ? text : "";
}

// With evenEmpty the text shows path:"" for an empty path, as chunk texts do. Op and handle texts
// leave the field out.
void AppendPath(char* buffer, uint64_t size, const char* text, bool evenEmpty) {
    if (text != nullptr && (evenEmpty || text[0] != '\0')) {
        AppendText(buffer, size, ", path:\"%s\"", text);
    }
}

// The kinds that work on a stated range of bytes. For them an offset of 0 is printed too, and the
// requested and actual counts are shown along with the buffers.
bool IsSizedKind(uint32_t kind) {
    return kind == OP_FH_PREADV || kind == OP_FH_PWRITEV || kind == OP_FH_READV ||
           kind == OP_FH_WRITEV || kind == OP_PATH_READ || kind == OP_PATH_WRITE ||
           kind == OP_PREFETCH_FH_RANGE || kind == OP_PREFETCH_FILE_RANGE;
}

// Starts the text of a record; copies the record into `copy` (also a freed one). False when
// the text ends after its state.
bool RecordHead(HandleTable& table, const char* prefix, uint32_t h, void* copy, uint64_t bytes,
                char* buffer, uint64_t size) {
    if (HandleOps::Lookup(table, h) != nullptr) {
        // The fields are printed from this copy, so a close by another thread cannot pull the
        // record away halfway through the text.
        ReadUnpoisoned(copy, HandleOps::RawUnit(table, h), bytes);
        AppendText(buffer, size, "%s 0x%08X:{", prefix, h);
        return true;
    }
    // The handle is not live, so the unit itself has to tell why. No unit or no pool gives BOGUS,
    // a first word of 0 gives DELETED, and another value there means that the slot has a new
    // owner.
    void* unit = HandleOps::RawUnit(table, h);
    const char* state = "BOGUS";
    if (unit != nullptr && table.pool.base != nullptr) {
        state = LoadUnitWord(unit) == 0 ? "DELETED" : "REALLOCATED";
    }
    AppendText(buffer, size, "%s 0x%08X:{ state:%s", prefix, h, state);
    // Only DELETED goes on, as its old contents can still be described. A reallocated unit would
    // show the fields of some other record under this handle.
    if (state[0] != 'D') return false;
    ReadUnpoisoned(copy, unit, bytes);
    // Completes the state as a list entry. The fields start with a space, so the result reads
    // "state:DELETED, what:...".
    AppendText(buffer, size, ",");
    return true;
}

// Writes a record's text into a buffer that Begin made ready: the head, then the fields that
// `describe` appends from a copy of the record (its path included) when the record is live or
// deleted, then the closing brace.
template <typename Record, typename Describe>
char* RecordText(HandleTable& table, const char* prefix, uint32_t h, char* buffer, uint64_t size,
                 Describe describe) {
    // Has room for the path characters kept behind the record in the same unit. It starts zeroed,
    // so what the copy does not reach reads as 0, and it is aligned so that it can be read as a
    // Record.
    alignas(8) uint8_t raw[sizeof(Record) + kMaxPathMax] = {};
    // A pool that has no unit size yet falls back to the size of the bare record. The copy below
    // is limited to the raw buffer as well, whichever is smaller.
    const uint64_t bytes = table.pool.unitSize != 0 ? table.pool.unitSize : sizeof(Record);
    if (RecordHead(table, prefix, h, raw, bytes < sizeof(raw) ? bytes : sizeof(raw), buffer,
                   size)) {
        describe(*reinterpret_cast<const Record*>(raw));
    }
    // Closes the brace that RecordHead opened, for short texts such as "state:BOGUS }" as well as
    // for full ones.
    AppendText(buffer, size, " }");
    return buffer;
}

}  // namespace

const char* OpKindName(uint32_t kind) {
    if (kind < kOpKindCount) return kOpKindNames[kind];
    // An unknown kind is shown as a number from its low 16 bits: 70000 appears as 4464.
    SNPrintf(g_kindNumber, sizeof(g_kindNumber), "%d", static_cast<int>(kind & 0xFFFF));
    return g_kindNumber;
}

const char* ChunkTypeName(uint32_t type) {
    if (type < kChunkTypeCount) return kChunkTypeNames[type];
    SNPrintf(g_typeNumber, sizeof(g_typeNumber), "%d", static_cast<int>(type & 0xFFFF));
    return g_typeNumber;
}

char* RecordToString(uint32_t h, char* buffer, uint64_t size) {
    // Bits 14 and 15 of a handle hold its kind: 0x4123 has kind 1 and 0xC123 has kind 3. Values
    // that are neither op nor file handle are printed as directory handles.
    switch ((h >> 14) & 3) {
        case kHandleKindOp: return qelVeskOpToString(h, buffer, size);
        case kHandleKindFH: return qelVeskFHToString(h, buffer, size);
        default: return qelVeskDHToString(h, buffer, size);
    }
}

char* ChunkToString(uint16_t id, char* buffer, uint64_t size) {
    if (!Begin(buffer, size)) return buffer;
    // Answered before the lock is taken, as there is no chunk to look at.
    if (id == CHUNKID_INVALID) {
        AppendText(buffer, size, "CHUNKID_INVALID");
        return buffer;
    }
    const StoragePool& pool = g_chunkStorage.pool;
    // Held until the return, so the flags, the parent and child lists and the payload belong to
    // the same moment. A caller must therefore not hold the mutex already.
    ScopedLock lock(g_chunkMutex);
    // The order matters: the pool and the range are checked before the allocation state, and
    // ChunkAt is read last, when the id is known to name an allocated unit.
    const bool live = pool.initialized.load(std::memory_order_acquire) && id < pool.count &&
                      PoolOps::IsUnitAllocated(pool, id) &&
                      (ChunkAt(id)->flags & kChunkMarkerMask) == kChunkMarker;
    if (!live) {
        AppendText(buffer, size, "chunk %d:{ state:%s }", id,
                   id > pool.count ? "BOGUS" : "DELETED");
        return buffer;
    }
    const ChunkHeader* chunk = ChunkAt(id);
    const uint16_t flags = chunk->flags;
    AppendText(buffer, size,
               "chunk %d:{ type:%s, scheduled:%d, completed:%d, executing:%d, "
               "prepared:%d",
               id, ChunkTypeName(chunk->type), (flags & kChunkScheduled) ? 1 : 0,
               (flags & kChunkCompleted) ? 1 : 0, (flags & kChunkExecuting) ? 1 : 0,
               (flags & kChunkPrepared) ? 1 : 0);
    if (flags & kChunkCancelled) AppendText(buffer, size, ", cancelled:1");
    // Goes through the parents first, then the children. Two parents and no child give
    // "parents:{1,4}, children:none".
    for (int list = 0; list < 2; ++list) {
        AppendText(buffer, size, list == 0 ? ", parents:" : ", children:");
        uint32_t n = 0;
        for (;; ++n) {
            const uint16_t other = list == 0 ? Chunk::GetParent(id, n) : Chunk::GetChild(id, n);
            if (other == CHUNKID_INVALID) break;
            // The first id opens the brace, so an empty list has none to close and prints "none"
            // instead.
            AppendText(buffer, size, n == 0 ? "{%d" : ",%d", other);
        }
        AppendText(buffer, size, n == 0 ? "none" : "}");
    }
    // Stays 0 for the chunk types not listed below, and then neither a handle nor a path is
    // printed.
    uint32_t h = 0;
    bool transfer = false;
    switch (chunk->type) {
        case CHUNK_ROOT: {
            const uint32_t op = static_cast<const RootChunk*>(chunk)->op;
            if (op != 0) {
                AppendText(buffer, size, ", ");
                // The op's text is written in place behind what is there already. AppendText
                // leaves a terminator within size, so at least one byte remains, and the pointer
                // is not null, so Begin keeps this buffer.
                const uint64_t used = StrLen(buffer);
                qelVeskOpToString(op, buffer + used, size - used);
            }
            break;
        }
        case CHUNK_FH_OPEN:
        case CHUNK_FH_CLOSE:
        case CHUNK_DH_OPEN:
        case CHUNK_DH_CLOSE: h = static_cast<const HandleChunk*>(chunk)->fh; break;
        case CHUNK_FH_READ:
        case CHUNK_FH_WRITE:
        case CHUNK_DH_READ:
        case CHUNK_PREFETCH:
            h = static_cast<const TransferChunk*>(chunk)->fh;
            transfer = true;
            break;
        default: break;
    }
    if (h != 0) {
        AppendText(buffer, size, ", h:0x%08X", h);
        // Copied first: the handle may be closed by another thread meanwhile.
        alignas(8) uint8_t raw[sizeof(DHRecord) + kMaxPathMax] = {};
        // The chunk does not say which table its handle is from, so both are asked. A handle found
        // in neither is shown by its number alone.
        HandleTable* table =
            LookupDH(h) != nullptr ? &g_dhTable : (LookupFH(h) != nullptr ? &g_fhTable : nullptr);
        if (table != nullptr) {
            // The buffer is sized for a directory record with its path, so larger units are cut to
            // fit.
            const uint64_t bytes =
                table->pool.unitSize < sizeof(raw) ? table->pool.unitSize : sizeof(raw);
            ReadUnpoisoned(raw, HandleOps::RawUnit(*table, h), bytes);
            const HashedPath& path = table == &g_dhTable
                                         ? reinterpret_cast<const DHRecord*>(raw)->path
                                         : reinterpret_cast<const FHRecord*>(raw)->path;
            AppendPath(buffer, size, PathText(path), true);
        }
    }
    if (transfer) {
        const auto* t = static_cast<const TransferChunk*>(chunk);
        if (t->offset != -1024)
            AppendText(buffer, size, ", offset:%lld", static_cast<long long>(t->offset));
        if (t->length != -1024)
            AppendText(buffer, size, ", reqCount:%lld", static_cast<long long>(t->length));
        // The count lives outside the chunk, in the op record for the trees that the chunker
        // builds, and is read through the pointer.
        if (t->actCount != nullptr) {
            const int64_t count = LoadUnpoisoned(t->actCount);
            if (count != -1024)
                AppendText(buffer, size, ", actCount:%lld", static_cast<long long>(count));
        }
    }
    AppendText(buffer, size, " }");
    return buffer;
}

// Asks the filter itself for its description, so this calls foreign code and should run where that
// is allowed.
char* IOFilterToString(QelVeskIOFilterCallback callback, void* context, char* buffer,
                       uint64_t size) {
    if (!Begin(buffer, size)) return buffer;
    AppendText(buffer, size, "iofilter 0x%08llX:{ pFilterContext:0x%08llX",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(callback)),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(context)));
    if (callback != nullptr) {
        // Zeroed beforehand, so a filter that reports success without writing gives an empty
        // description.
        char description[256] = {};
        const QelVeskStatus status =
            callback(context, QEL_VESK_IOFILTER_EVENT_DESCRIPTION, description);
        if (status != QEL_VESK_OK) {
            char name[kStatusTextSize];
            AppendText(buffer, size, ", descErr:%s", FormatStatus(status, name, sizeof(name)));
        } else {
            // A filter may fill the whole array, so the last byte is forced to be the terminator.
            description[sizeof(description) - 1] = '\0';
            AppendText(buffer, size, ", desc:\"%s\"", description);
        }
    }
    AppendText(buffer, size, " }");
    return buffer;
}

}  // namespace vesk2

using namespace vesk2;

extern "C" {

QEL_VESK_API char* qelVeskOpToString(QelVeskOp h, char* buffer, uint64_t size) {
    if (!Begin(buffer, size)) return buffer;
    // The lambda gets the copied record, while buffer and size are captured after Begin has
    // settled them.
    return RecordText<OpRecord>(g_opTable, "op", h, buffer, size, [&](const OpRecord& op) {
        // Also 1 while the callback slot names this handle, even though the record's own done is
        // still 0.
        const bool done = op.done != 0 || *Op::CallbackOpSlot() == h;
        char err[48];
        AppendText(buffer, size, " what:%s, done:%d, err:%s", OpKindName(op.what), done ? 1 : 0,
                   FormatStatus(op.err, err, sizeof(err)));
        // Ops on a path have no target handle, and 0 stands for that.
        if (op.target != 0) AppendText(buffer, size, ", h:0x%08X", op.target);
        AppendPath(buffer, size, PathText(op.path), false);
        if (op.offset != 0 || IsSizedKind(op.what)) {
            AppendText(buffer, size, ", offset:%lld", static_cast<long long>(op.offset));
        }
        // The loops below stop at eight entries, whatever count the copied record holds.
        const uint32_t count = op.bufferCount <= 8 ? op.bufferCount : 8;
        if (count != 0) {
            if (IsSizedKind(op.what)) {
                int64_t requested = 0;
                // Lengths of 100 and 50 give reqCount:150, which can be compared with actCount to
                // spot a short transfer.
                for (uint32_t i = 0; i < count; ++i) requested += op.buffers[i].length;
                AppendText(buffer, size, ", reqCount:%lld, actCount:%lld",
                           static_cast<long long>(requested), static_cast<long long>(op.actCount));
            }
            AppendText(buffer, size, ", buffers:[");
            for (uint32_t i = 0; i < count; ++i) {
                AppendText(buffer, size, "%s{ pPtr:0x%08llX, length:%lld }", i == 0 ? "" : ",",
                           static_cast<unsigned long long>(
                               reinterpret_cast<uintptr_t>(op.buffers[i].pPtr)),
                           static_cast<long long>(op.buffers[i].length));
            }
            AppendText(buffer, size, "]");
        }
        const QelVeskOpAttr& a = op.attr;
        // The block appears as soon as one attribute differs from its zero value. Priority is then
        // printed even when it is 0, the others only when set.
        if (a.priority != 0 || a.deadline != 0 || a.opflags != 0 || a.pCallback != nullptr ||
            a.pCallbackContext != nullptr || a.userTag != 0 || a.userPtr != nullptr) {
            AppendText(buffer, size, ", attr:{ priority:%d", static_cast<int>(a.priority));
            if (a.deadline != 0) {
                // Seconds with six decimals: the remainder in nanoseconds is divided by 1000, so
                // 1500000000 prints as 1.500000.
                AppendText(buffer, size, ", deadline:%lld.%06lld",
                           static_cast<long long>(a.deadline / kNsPerSecond),
                           static_cast<long long>(a.deadline % kNsPerSecond / 1000));
            }
            if (a.opflags != 0)
                AppendText(buffer, size, ", opflags:0x%08X", static_cast<unsigned>(a.opflags));
            if (a.pCallback != nullptr) {
                AppendText(
                    buffer, size, ", pCallback:0x%08llX",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.pCallback)));
            }
            if (a.pCallbackContext != nullptr) {
                AppendText(buffer, size, ", pCallbackContext:0x%08llX",
                           static_cast<unsigned long long>(
                               reinterpret_cast<uintptr_t>(a.pCallbackContext)));
            }
            if (a.userTag != 0) {
                AppendText(buffer, size, ", userTag:0x%08llX",
                           static_cast<unsigned long long>(a.userTag));
            }
            if (a.userPtr != nullptr) {
                AppendText(buffer, size, ", userPtr:0x%08llX",
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.userPtr)));
            }
            AppendText(buffer, size, " }");
        }
        if (op.rootChunk != CHUNKID_INVALID)
            AppendText(buffer, size, ", rootChunk:%d", op.rootChunk);
        if (op.internalFlags != 0)
            AppendText(buffer, size, ", internalFlags:0x%08X", op.internalFlags);
    });
}

QEL_VESK_API char* qelVeskFHToString(QelVeskFH h, char* buffer, uint64_t size) {
    if (!Begin(buffer, size)) return buffer;
    return RecordText<FHRecord>(g_fhTable, "fh", h, buffer, size, [&](const FHRecord& fh) {
        AppendText(buffer, size, " offset:%lld, size:%lld, nativeFH:%d",
                   static_cast<long long>(fh.offset), static_cast<long long>(fh.size), fh.nativeFH);
        // A handle that has no path yet shows no path field.
        AppendPath(buffer, size, PathText(fh.path), false);
    });
}

QEL_VESK_API char* qelVeskDHToString(QelVeskDH h, char* buffer, uint64_t size) {
    if (!Begin(buffer, size)) return buffer;
    return RecordText<DHRecord>(g_dhTable, "dh", h, buffer, size, [&](const DHRecord& dh) {
        AppendText(buffer, size, " nativeDH:0x%08llX",
                   static_cast<unsigned long long>(dh.nativeDH));
        AppendPath(buffer, size, PathText(dh.path), false);
    });
}

QEL_VESK_API char* qelVeskDateToString(int64_t date, char* buffer, uint64_t size) {
    if (!Begin(buffer, size)) return buffer;
    const uint64_t ns = static_cast<uint64_t>(date);
    std::tm parts{};
    qelVeskDateToParts(ns, &parts);
    // The tm structure counts years from 1900 and months from 0, hence the two additions.
    AppendText(buffer, size, "%d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
               parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // The fraction has nine digits with leading zeros, so 5 ms prints as .005000000. Whole seconds
    // get no fraction.
    if (ns % kNsPerSecond != 0)
        AppendText(buffer, size, ".%09d", static_cast<int>(ns % kNsPerSecond));
    AppendText(buffer, size, " UTC");
    return buffer;
}

}  // extern "C"
