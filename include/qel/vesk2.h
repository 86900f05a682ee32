/*
 * libQelVesk2: asynchronous, prioritised and scheduled file I/O with path overlays, a RAM
 * cache and mounted compressed archives.
 *
 * Plain C99 interface.
 *
 * Memory. The library takes no memory from a heap: every op, file handle, directory handle and
 * chunk lives in the four storage areas that QelVeskParams hands to qelVeskInitialize (sizing
 * below QelVeskParams), which must stay in place until qelVeskTerminate returns. The cache and
 * the dearchiver keep their state in a context record and a work buffer of the application's,
 * and a mounted archive in a mount buffer of the application's.
 *
 * Ops. An asynchronous call returns an op handle at once (0 only when no op could be
 * allocated: the op storage is full or the library is not initialised); its result arrives
 * through the op's completion callback, qelVeskOpWait or a poll. An op whose arguments fail a
 * check is still returned, already complete, with the error kept in it. Every op lives until
 * qelVeskOpDelete, also after it completed: delete each one. Paths are copied at issue; every
 * other buffer and output record given to an op must stay valid until the op completes. The
 * synchronous twins (suffix Sync) issue the call, wait for it on the calling thread and delete
 * the op.
 *
 * Threads. qelVeskInitialize starts ioQueueCount I/O schedulers with ioThreadCount threads
 * each and one callback thread; installing a dearchiver starts up to decompressorThreadCount
 * decompression threads. qelVeskGlobalsCreate, qelVeskGlobalsDestroy, qelVeskInitialize and
 * qelVeskTerminate (qelVeskShutdownAndCancelOps too) must not run concurrently with any other
 * call. Every other call may be made from any thread at any time, also several at once.
 *
 * Completion callbacks run on the library's single callback thread, or on the calling thread
 * when the op completes at issue or the issuing call runs it there (op flag 0x100). A callback
 * may wait for, poll or delete its own op, and may issue new asynchronous ops. It must not
 * wait for another op (qelVeskOpWait, qelVeskOpWaitUntil, qelVeskOpSyncWait,
 * qelVeskOpSyncWaitForIO, or qelVeskOpDelete of an op not yet complete), call a synchronous
 * twin, qelVeskCacheContainsFileSync or qelVeskCloseAllFiles, or stop the library: the op it
 * waits for completes on the callback thread, which would wait for itself and hang. Keep
 * callbacks short: all completions take turns on that one thread.
 *
 * Before qelVeskInitialize, the synchronous file-handle and path calls pass straight through
 * to the kernel; files opened that way get fileno handles (0x7FFF8000 | slot).
 */
#ifndef QEL_VESK2_H
#define QEL_VESK2_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_VESK_API __attribute__((visibility("default")))

/* ---- Status codes ------------------------------------------------------------------------- */
/*
 * Every result of the library is a QelVeskStatus: 0 for success, 1 for an op that has not
 * finished, and errors with the top bit set, so that an error read as int32_t is negative.
 * Test a result against QEL_VESK_OK, or for a negative int32_t value.
 *
 * Calls that return a 64-bit count or size carry an error sign-extended: compare such a result
 * with QEL_VESK_RESULT64(code), never with the bare code, which as an unsigned 32-bit value
 * never equals a negative 64-bit one. The status of a negative result r is (QelVeskStatus)r.
 *
 * File-system failures arrive as: no such file or directory, a name too long for the file
 * system, an invalid argument: BAD_PATH; no permission, or a directory not empty: ACCESS;
 * already exists: EXISTS; a directory where a file is needed: NOT_A_FILE; a file where a
 * directory is needed: NOT_A_DIRECTORY; read-only file system: READ_ONLY; file too big:
 * BAD_SIZE; a bad descriptor: BAD_FH. Kernel errors that the library does not translate (disk
 * full, for one) travel unchanged (0x80020000 plus the kernel's error number), and a bare error
 * number travels negated; they have no name.
 */
typedef uint32_t QelVeskStatus;

#define QEL_VESK_RESULT64(code) ((int64_t)(int32_t)(code))

#define QEL_VESK_OK ((QelVeskStatus)0x00000000u)
#define QEL_VESK_IN_PROGRESS ((QelVeskStatus)0x00000001u)
#define QEL_VESK_ERROR_UNIMPLEMENTED ((QelVeskStatus)0x80820000u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_OP ((QelVeskStatus)0x80820001u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_FH ((QelVeskStatus)0x80820002u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_DH ((QelVeskStatus)0x80820003u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK ((QelVeskStatus)0x80820004u)
#define QEL_VESK_ERROR_BAD_PATH ((QelVeskStatus)0x80820005u)
#define QEL_VESK_ERROR_BAD_PTR ((QelVeskStatus)0x80820006u)
#define QEL_VESK_ERROR_BAD_OFFSET ((QelVeskStatus)0x80820007u)
#define QEL_VESK_ERROR_BAD_SIZE ((QelVeskStatus)0x80820008u)
#define QEL_VESK_ERROR_BAD_IOVCNT ((QelVeskStatus)0x80820009u)
#define QEL_VESK_ERROR_BAD_OP ((QelVeskStatus)0x8082000Au)
#define QEL_VESK_ERROR_BAD_FH ((QelVeskStatus)0x8082000Bu)
#define QEL_VESK_ERROR_BAD_DH ((QelVeskStatus)0x8082000Cu)
#define QEL_VESK_ERROR_BAD_ALIGNMENT ((QelVeskStatus)0x8082000Du)
#define QEL_VESK_ERROR_NOT_A_FILE ((QelVeskStatus)0x8082000Eu)
#define QEL_VESK_ERROR_NOT_A_DIRECTORY ((QelVeskStatus)0x8082000Fu)
#define QEL_VESK_ERROR_EOF ((QelVeskStatus)0x80820010u)
#define QEL_VESK_ERROR_TIMEOUT ((QelVeskStatus)0x80820011u)
#define QEL_VESK_ERROR_CANCELLED ((QelVeskStatus)0x80820012u)
#define QEL_VESK_ERROR_ACCESS ((QelVeskStatus)0x80820013u)
#define QEL_VESK_ERROR_DECOMPRESSION ((QelVeskStatus)0x80820014u)
#define QEL_VESK_ERROR_READ_ONLY ((QelVeskStatus)0x80820015u)
#define QEL_VESK_ERROR_WRITE_ONLY ((QelVeskStatus)0x80820016u)
#define QEL_VESK_ERROR_MEDIA_GONE ((QelVeskStatus)0x80820017u)
#define QEL_VESK_ERROR_PATH_TOO_LONG ((QelVeskStatus)0x80820018u)
#define QEL_VESK_ERROR_TOO_MANY_OVERLAYS ((QelVeskStatus)0x80820019u)
#define QEL_VESK_ERROR_BAD_OVERLAY ((QelVeskStatus)0x8082001Au)
#define QEL_VESK_ERROR_BAD_ORDER ((QelVeskStatus)0x8082001Bu)
#define QEL_VESK_ERROR_BAD_INDEX ((QelVeskStatus)0x8082001Cu)
#define QEL_VESK_ERROR_EVENT_NOT_HANDLED ((QelVeskStatus)0x8082001Du)
#define QEL_VESK_ERROR_BUSY ((QelVeskStatus)0x8082001Eu)
#define QEL_VESK_ERROR_BAD_ARCHIVE ((QelVeskStatus)0x8082001Fu)
/* The next four have no name in the text of qelVeskErrorToString. DEFERRED is internal: a
 * chunk that cannot run yet; it is never the result of an op. */
#define QEL_VESK_ERROR_BAD_MODE ((QelVeskStatus)0x80820020u)
#define QEL_VESK_ERROR_BAD_FLAGS ((QelVeskStatus)0x80820021u)
#define QEL_VESK_ERROR_EXISTS ((QelVeskStatus)0x80820023u)
#define QEL_VESK_ERROR_DEFERRED ((QelVeskStatus)0x80820024u)

/*
 * Writes the name of a status (for example "QEL_VESK_ERROR_BAD_PATH") into buffer, cut to
 * bufferSize - 1 characters and terminated, and returns buffer. Codes without a name, kernel
 * errors included, are written as "0x%08X". A NULL buffer selects the next of four static
 * 512-byte buffers shared by all threads, so up to four such texts stay valid at once. A
 * bufferSize of 0 returns buffer untouched.
 */
QEL_VESK_API char* qelVeskErrorToString(QelVeskStatus code, char* buffer, uint64_t bufferSize);

/* ---- Open flags -------------------------------------------------------------------------- */
/*
 * The first 16 bits of an open's parameters. Neither QEL_VESK_O_READ nor QEL_VESK_O_WRITE
 * opens for reading. QEL_VESK_O_DIRECT is accepted; this host transfers through its cache.
 */
#define QEL_VESK_O_READ 0x0001u
#define QEL_VESK_O_WRITE 0x0002u
#define QEL_VESK_O_APPEND 0x0004u
#define QEL_VESK_O_CREAT 0x0008u
#define QEL_VESK_O_TRUNC 0x0010u
#define QEL_VESK_O_DIRECT 0x1000u

/* ---- Handles and records -------------------------------------------------------------- */

/* Handles: unit index (bits 0-13) | kind (bits 14-15: 1 op, 2 file, 3 directory) | serial
 * (bits 16-30). 0 is no handle. An op handle lives until the op is deleted; a file or
 * directory handle from an open until its close has completed, or until the open fails. A
 * handle used after that is refused (BAD_OP, BAD_FH, BAD_DH): a unit used again gets a new
 * serial. */
typedef uint32_t QelVeskOp;
typedef uint32_t QelVeskFH;
typedef uint32_t QelVeskDH;

/* Detail records of the profiling callback, which runs on the thread that made the step
 * (I/O scheduler, callback or calling thread); valid only during the callback. */
typedef struct QelVeskProfileRecord {
    uint64_t startTsc; /* processor cycle counter before the step */
    uint64_t endTsc;   /* and after it */
    const void* detail;
    /* 0 open, 1 read, 2 write, 3 close, 4 stat, 5 sync, 6-8 directory open, read and close,
     * 9 schedule tree, 10 unschedule op, 11 add to schedule, 12 remove from schedule,
     * 13 execute chunk */
    uint8_t event;
} QelVeskProfileRecord;

typedef int (*QelVeskVprintfHook)(const char* format, va_list arguments);
typedef void* (*QelVeskMemcpyHook)(void* destination, const void* source, size_t bytes);
typedef void (*QelVeskProfileCallback)(const QelVeskProfileRecord* record);

/*
 * The initialisation record, 176 bytes. Fields left 0 take their defaults. The record is
 * copied; the storage areas it names are the library's until qelVeskTerminate returns.
 *
 * Sizing the storage areas. Each area is cut into units of U bytes with a bitmap of one bit
 * per unit at its end: N units take N U + ((ceil(N / 8) + 7) & ~7) bytes, and an area holds
 * the largest N that fits. With P = pathMax:
 * - ops: U = (248 + P + 7) & ~7 (1272 for P = 1024), up to 16384 units; one per op issued and
 *   not yet deleted, the synchronous twins' included.
 * - file handles: U = (96 + P + 7) & ~7 (1120), up to 16384; one per open file, per
 *   whole-file read, write or file prefetch in flight, and per mounted archive or mount-size
 *   query in flight.
 * - directory handles: U = (104 + P + 7) & ~7 (1128), up to 16384; one per open directory.
 * - chunks: U = 16, up to 65536; a chunk takes 2 to 7 units and is given back when its op
 *   completes. An op in flight holds a root (2 units), its steps (2 to 5 each: an open 4, a
 *   close 2, a path call's step 3 or 4), one read or write chunk (5) per piece of at most
 *   maxChunkSize bytes, a link chunk (2 or 3) wherever a chunk gains a third child or a second
 *   parent, a copy of a rename's new path or a mount point (2 units and the text), and the
 *   callback chunks (7) that the cache and the dearchiver add for each block they fill or
 *   decompress. Two units are the library's own.
 * An area too small for one unit, or with room for more than the most units, is refused with
 * QEL_VESK_ERROR_BAD_SIZE (for the most units, give exactly their size). qelVeskGetStatistics
 * reports each area's units in use and high-water mark: size the areas from a representative
 * run. When an area is full, an asynchronous call returns 0 (no op), or its op fails with
 * QEL_VESK_ERROR_CANT_ALLOCATE_FH, _DH or _CHUNK.
 */
typedef struct QelVeskParams {
    /* Size of the record, 176. Bit 0 is the library's own initialised flag: pass 0. */
    uint16_t paramsSize;
    uint16_t pathMax;       /* longest path with its terminator; 0 or above 1024: 1024 */
    uint32_t traceFlags;    /* 0x01 api, 0x02 sched, 0x04 op, 0x08 chunk, 0x10 io, ... */
    uint32_t ioQueueCount;  /* I/O schedulers, 1 or 2; 0: 1, above 2: 2 */
    uint32_t ioThreadCount; /* threads per I/O scheduler, 1 to 3; 0: 1, above 3: 3 */
    uint32_t reserved0;     /* 0 or 1 */
    uint32_t maxChunkSize;  /* largest read or write piece in bytes; 0: 0x80000 */
    /* most decompression threads, 1 to 3; 0: 2, above 3: 3 */
    uint8_t decompressorThreadCount;
    uint8_t reserved1;
    uint8_t padding[2]; /* must be 0 */
    uint32_t reserved2;
    uint64_t reserved3; /* must be 0 */
    uint64_t reserved4; /* must be 0 */
    /* Storage areas, 8-byte aligned: ops, file handles, directory handles, chunks. */
    void* opStorage;
    uint64_t opStorageSize;
    void* fhStorage;
    uint64_t fhStorageSize;
    void* dhStorage;
    uint64_t dhStorageSize;
    void* chunkStorage;
    uint64_t chunkStorageSize;
    QelVeskVprintfHook pVprintf; /* every log line, from any thread; NULL: C library vprintf */
    QelVeskMemcpyHook pMemcpy;   /* kept only */
    QelVeskProfileCallback pProfileCallback;
    /* [I/O scheduler threads, decompressor threads, callback thread] */
    int32_t threadPriority[3];  /* -1: 260, 700, 260; recorded, not applied on this host */
    int32_t threadAffinity[3];  /* masks, sign-extended to 64 bits */
    int32_t threadStackSize[3]; /* raised to at least 0x14000, 0x4000, 0x4000 */
    uint32_t reserved5;
} QelVeskParams;

/* Completion callback: called once with QEL_VESK_OP_EVENT_COMPLETE and err = the op's result
 * when the op completes (on the threads and under the rules given at the top of this file),
 * and once with QEL_VESK_OP_EVENT_DELETE on the thread that deletes the op. Its return value
 * is ignored. */
#define QEL_VESK_OP_EVENT_COMPLETE 1u
#define QEL_VESK_OP_EVENT_DELETE 2u
typedef uint32_t (*QelVeskOpCallback)(void* context, QelVeskOp op, uint32_t event, uint32_t err);

/* Op attributes, 48 bytes, copied into the op at issue. */
typedef struct QelVeskOpAttr {
    int64_t deadline;            /* absolute, ns of qelVeskTimeNow; 0: none (300 s from queuing) */
    QelVeskOpCallback pCallback; /* NULL: none */
    void* pCallbackContext;      /* passed back unchanged */
    signed int priority : 8;
    /* 0x100: the issuing call may run the op's chunks on its own thread when a scheduler is
     * free (the synchronous twins set it, and 0x80); 0x1 with it: opens, closes and stats do
     * so even behind a queue; 0x2, 0x4: the RAM cache passes the op by; 0x200: the cache skips
     * its date check at open; 0x400 and above: the op fails with QEL_VESK_ERROR_BAD_FLAGS */
    unsigned int opflags : 24;
    uint32_t userTag;
    void* userPtr;
    uint8_t reserved[8];
} QelVeskOpAttr;

/* One entry of a buffer list (1 to 8 entries). */
typedef struct QelVeskBuffer {
    void* pPtr;
    int64_t length;
} QelVeskBuffer;

#define QEL_VESK_O_READ 0x0001u
#define QEL_VESK_O_WRITE 0x0002u
#define QEL_VESK_O_APPEND 0x0004u
#define QEL_VESK_O_CREAT 0x0008u
#define QEL_VESK_O_TRUNC 0x0010u
#define QEL_VESK_O_DIRECT 0x1000u

typedef struct QelVeskOpenParams {
    uint16_t openFlags;  /* QEL_VESK_O_*; any bit of 0xE0E0 is refused */
    uint16_t opflagsLow; /* replaced by the low 16 op flags when attributes are given */
    uint8_t reserved[20];
} QelVeskOpenParams;

typedef struct QelVeskResolveRecord {
    uint64_t userWord0; /* carried unchanged */
    uint64_t userWord1;
    char path[1024];
} QelVeskResolveRecord;

#define QEL_VESK_STAT_DIRECTORY 0x1u
#define QEL_VESK_STAT_READABLE 0x2u
#define QEL_VESK_STAT_WRITABLE 0x4u

typedef struct QelVeskStat {
    int64_t fileSize;
    int64_t accessDate;       /* ns since 1970, whole seconds */
    int64_t modificationDate; /* ns since 1970, whole seconds */
    int64_t creationDate;     /* 0 */
    uint32_t statFlags;       /* QEL_VESK_STAT_* */
    uint8_t reserved[36];
    uint64_t mode; /* the kernel's mode word */
} QelVeskStat;

typedef struct QelVeskDirEntry {
    int64_t fileSize;
    uint32_t statFlags;
    uint16_t nameLength;
    uint16_t fullPathLength;
    uint16_t offsetToName; /* where the name starts in fullPath */
    uint8_t reserved[6];
    char fullPath[1024];
} QelVeskDirEntry;

/* Detail of the profile events 0 to 8. */
typedef struct QelVeskProfileIODetail {
    int64_t offset;
    int64_t location;
    int64_t length;
    int64_t deadline;
    const char* pPath;
    uint16_t chunkId;
    int8_t priority;
} QelVeskProfileIODetail;

/* One row of the statistics. */
typedef struct QelVeskStatisticsRow {
    int64_t current;
    int64_t highWater;
    int64_t maxAvailable;
    int64_t bytesPerUnit;
} QelVeskStatisticsRow;

/* Rows: ops, file handles, directory handles, chunk storage, two I/O queues, callback queue. */
typedef struct QelVeskStatistics {
    QelVeskStatisticsRow rows[7];
} QelVeskStatistics;

/* Path overlays, 600 bytes. */
#define QEL_VESK_OVERLAY_TYPE_OPAQUE 0u
#define QEL_VESK_OVERLAY_TYPE_TRANSLUCENT 1u
#define QEL_VESK_OVERLAY_TYPE_NEWER 2u
#define QEL_VESK_OVERLAY_TYPE_WRITABLE 3u

typedef struct QelVeskOverlayRecord {
    uint8_t type;
    int8_t order; /* 0 to 127; equal orders: the newest first */
    uint16_t dstLength;
    uint16_t srcLength;
    uint8_t unused[2];
    uint32_t pid;
    uint32_t id;
    char dst[292]; /* the prefix the application uses */
    char src[292]; /* where the data lies */
} QelVeskOverlayRecord;

/* I/O filters. */
#define QEL_VESK_IOFILTER_EVENT_INITIALIZE 0u
#define QEL_VESK_IOFILTER_EVENT_TERMINATE 1u
#define QEL_VESK_IOFILTER_EVENT_DESCRIPTION 2u
#define QEL_VESK_IOFILTER_EVENT_CONTAINS 3u
#define QEL_VESK_IOFILTER_EVENT_FLUSH 4u
#define QEL_VESK_IOFILTER_EVENT_FILTER_CHUNKS 0xFFFFFFFFu
typedef uint32_t (*QelVeskIOFilterCallback)(void* context, uint32_t event, void* argument);

typedef struct QelVeskIOFilterRange {
    const char* path;
    int64_t offset;
    int64_t length;
} QelVeskIOFilterRange;

/* ---- Library start, stop and parameters ----------------------------------------------- */

/* Marks the library's global state as made: overlays, filters and the cache calls work from
 * then on. qelVeskInitialize does it when needed. Destroy only what was created so. The global
 * locks themselves exist from the moment the library is loaded and are never destroyed. */
QEL_VESK_API void qelVeskGlobalsCreate(void);
QEL_VESK_API void qelVeskGlobalsDestroy(void);
/* Lays the op, handle and chunk tables over the storage areas and starts the threads.
 * QEL_VESK_ERROR_BAD_PTR for a NULL record; QEL_VESK_ERROR_BAD_SIZE for another paramsSize,
 * padding, reserved3 or reserved4 not 0, or reserved0 above 1; then, area by area (ops, file
 * handles, directory handles, chunks), QEL_VESK_ERROR_BAD_ALIGNMENT for an area not 8-byte
 * aligned, QEL_VESK_ERROR_BAD_PTR for a NULL one and QEL_VESK_ERROR_BAD_SIZE for a wrong size;
 * then the kernel's error when a thread cannot be started, or the disc-map module loader's
 * status. A failed start undoes what it did. A second call while running only updates the
 * run-time parameters (as qelVeskUpdateParams) and returns QEL_VESK_OK. */
QEL_VESK_API QelVeskStatus qelVeskInitialize(const QelVeskParams* params);
/* Waits until no chunk is queued (a suspension is lifted first), stops the threads, removes
 * every filter and overlay, closes the files and directories left open and gives back the
 * storage areas. Ops not deleted are dropped with their handles. Not from a completion
 * callback, and not while another thread still issues ops. */
QEL_VESK_API void qelVeskTerminate(void);
/* Copies the parameters in force; false (nothing written) when not initialised. */
QEL_VESK_API bool qelVeskGetParams(QelVeskParams* out);
/* Trace bits, maxChunkSize, hooks, priorities and affinities, while initialised and for a
 * record of paramsSize 176; other fields are ignored. Readers see each field change alone. */
QEL_VESK_API void qelVeskUpdateParams(const QelVeskParams* params);
/* Suspend counts up and resume down: while the count is above 0 no thread starts a chunk, so
 * queued ops, and synchronous twins waiting for them, wait for the last resume. */
QEL_VESK_API void qelVeskSuspend(void);
QEL_VESK_API void qelVeskResume(void);
QEL_VESK_API int32_t qelVeskGetSuspendCount(void);
QEL_VESK_API bool qelVeskIsSuspended(void);
/* Cancels an op that has not completed: its chunks that have not run are skipped (closes
 * still run), and it completes through its callback with QEL_VESK_ERROR_CANCELLED. An op
 * already complete, absent, or whose callback runs on this thread is left alone.
 * qelVeskCancelAllOps cancels every op but file and directory closes. */
QEL_VESK_API void qelVeskOpCancel(QelVeskOp op);
QEL_VESK_API void qelVeskCancelAllOps(void);
/* qelVeskCancelAllOps, then qelVeskTerminate. */
QEL_VESK_API void qelVeskShutdownAndCancelOps(void);
/* Closes every open file handle with qelVeskFHCloseSync; not from a completion callback. */
QEL_VESK_API void qelVeskCloseAllFiles(void);
/* True when no chunk is queued in any scheduler. */
QEL_VESK_API bool qelVeskIsIdle(void);
/* Units in use, high-water mark, total units and unit size of each storage area and queue;
 * all zero when not initialised. */
QEL_VESK_API void qelVeskGetStatistics(QelVeskStatistics* out);
QEL_VESK_API void qelVeskResetHighWaterMarks(void);
QEL_VESK_API void qelVeskPrintStatistics(void);
/* Copy up to capacity live handles, zero the rest, return the number of live handles (out
 * NULL only counts). A handle listed may be freed by another thread at any moment. */
QEL_VESK_API uint32_t qelVeskGetAllFHs(QelVeskFH* out, uint64_t capacity);
QEL_VESK_API uint32_t qelVeskGetAllDHs(QelVeskDH* out, uint64_t capacity);
QEL_VESK_API uint32_t qelVeskGetAllOps(QelVeskOp* out, uint64_t capacity);

/* Default attributes for calls made with NULL attributes: this thread's, else the global, else
 * all zero. The global default is locked and may be set from any thread; an all-zero or NULL
 * record clears it. The thread default is this thread's alone; NULL clears it. The getters
 * give false (and a zeroed record) when no default is set. */
QEL_VESK_API void qelVeskSetGlobalDefaultOpAttr(const QelVeskOpAttr* attr);
QEL_VESK_API bool qelVeskGetGlobalDefaultOpAttr(QelVeskOpAttr* out);
QEL_VESK_API void qelVeskSetThreadDefaultOpAttr(const QelVeskOpAttr* attr);
QEL_VESK_API bool qelVeskGetThreadDefaultOpAttr(QelVeskOpAttr* out);
QEL_VESK_API void qelVeskGetDefaultOpAttr(QelVeskOpAttr* out);

/* ---- Time, text and log ----------------------------------------------------------------- */

/* Nanoseconds of the monotonic clock: the clock of deadlines. */
QEL_VESK_API int64_t qelVeskTimeNow(void);
QEL_VESK_API int64_t qelVeskTimeToNs(int64_t time);
QEL_VESK_API int64_t qelVeskNsToTime(int64_t ns);
/* Dates: nanoseconds since 1970-01-01 UTC. Only the nine fields of tm are read or written. */
QEL_VESK_API int64_t qelVeskDateNow(void);
QEL_VESK_API int64_t qelVeskDateFromParts(const struct tm* parts);
QEL_VESK_API struct tm* qelVeskDateToParts(uint64_t ns, struct tm* parts);
QEL_VESK_API char* qelVeskDateToString(int64_t date, char* buffer, uint64_t size);
QEL_VESK_API int32_t qelVeskVprintf(const char* format, va_list arguments);
QEL_VESK_API void qelVeskLogPrintf(const char* format, ...);
QEL_VESK_API int32_t qelVeskLogTimeStamp(char* buffer, uint64_t size);
QEL_VESK_API void qelVeskTimeStampRecord(const char* tag, uint32_t value);
QEL_VESK_API void qelVeskTimeStampReset(void);
QEL_VESK_API void qelVeskTimeStampDump(void);
/* Writes the normal form of path (at most size bytes) and returns its length; size + 1 on
 * failure. '/' and '\\' separate; "." and ".." are resolved lexically. */
QEL_VESK_API uint64_t qelVeskPathNormalize(char* destination, const char* path, uint64_t size);
QEL_VESK_API int32_t qelVeskPathCompare(const char* a, const char* b);
QEL_VESK_API int32_t qelVeskPathCompareN(const char* a, const char* b, uint64_t n);
/* Debug texts; a NULL buffer uses the next of four rotating static buffers. */
QEL_VESK_API char* qelVeskOpToString(QelVeskOp op, char* buffer, uint64_t size);
QEL_VESK_API char* qelVeskFHToString(QelVeskFH fh, char* buffer, uint64_t size);
QEL_VESK_API char* qelVeskDHToString(QelVeskDH dh, char* buffer, uint64_t size);

/* ---- Asynchronous file, directory and path calls ---------------------------------------- */
/*
 * Each returns the op (0 when none could be allocated). pAttr NULL: the default attributes.
 * Checks at issue complete the op at once with: QEL_VESK_ERROR_BAD_PATH for a NULL or empty
 * path; QEL_VESK_ERROR_PATH_TOO_LONG for one longer than pathMax allows, also after overlay
 * resolution; QEL_VESK_ERROR_BAD_PTR for a NULL output record or handle pointer;
 * QEL_VESK_ERROR_BAD_FH or _BAD_DH for a handle that is not open; QEL_VESK_ERROR_BAD_FLAGS for
 * op flags of 0x400 or more; QEL_VESK_ERROR_CANT_ALLOCATE_FH, _DH or _CHUNK when storage runs
 * out. Later the op completes with the file system's error (see Status codes), or with
 * QEL_VESK_ERROR_CANCELLED. Every call may be made from any thread at once.
 */

/* Opens a directory for listing, merged over the overlays. *pDH receives the handle at issue
 * (0 first); reads may be issued on it at once, and it is freed again if the open fails. The
 * buffer holds a 0x10008-byte kernel listing area and the merged listing: one too small (NULL
 * and 0 included) completes with QEL_VESK_ERROR_BAD_SIZE and the size needed as the op's
 * actual count, for a second open. The buffer must stay until the handle is closed. */
QEL_VESK_API QelVeskOp qelVeskDHOpen(const QelVeskOpAttr* pAttr, QelVeskDH* pDH, const char* path,
                                     void* buffer, int64_t bufferSize);
/* The next entry into *pEntry; QEL_VESK_ERROR_EOF after the last one. Reads of one handle
 * run one at a time. */
QEL_VESK_API QelVeskOp qelVeskDHRead(const QelVeskOpAttr* pAttr, QelVeskDH dh,
                                     QelVeskDirEntry* pEntry);
QEL_VESK_API QelVeskOp qelVeskDHClose(const QelVeskOpAttr* pAttr, QelVeskDH dh);
QEL_VESK_API QelVeskOp qelVeskDirectoryCreate(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskOp qelVeskDirectoryCreateWithMode(const QelVeskOpAttr* pAttr, const char* path,
                                                      int32_t mode);
QEL_VESK_API QelVeskOp qelVeskDirectoryDelete(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskOp qelVeskDirectoryExists(const QelVeskOpAttr* pAttr, const char* path,
                                              bool* pExists);
/* Opens a file. *pFH receives the handle at issue (0 first); ops may be issued on it at once
 * and run after the open, and it is freed again if the open fails. pOpenParams NULL: read
 * only. QEL_VESK_ERROR_BAD_FLAGS for any open flag bit of 0xE0E0. mode: the new file's
 * permission bits with QEL_VESK_O_CREAT, -1 for 0777 (less the process's mask); the same for
 * qelVeskDirectoryCreateWithMode. */
QEL_VESK_API QelVeskOp qelVeskFHOpen(const QelVeskOpAttr* pAttr, QelVeskFH* pFH, const char* path,
                                     const QelVeskOpenParams* pOpenParams);
QEL_VESK_API QelVeskOp qelVeskFHOpenWithMode(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                             const char* path, const QelVeskOpenParams* pOpenParams,
                                             int32_t mode);
QEL_VESK_API QelVeskOp qelVeskFHStat(const QelVeskOpAttr* pAttr, QelVeskFH fh, QelVeskStat* pStat);
QEL_VESK_API QelVeskOp qelVeskFHTruncate(const QelVeskOpAttr* pAttr, QelVeskFH fh, int64_t length);
QEL_VESK_API QelVeskOp qelVeskFHSync(const QelVeskOpAttr* pAttr, QelVeskFH fh);
/* Transfers: 1 to 8 buffers (else QEL_VESK_ERROR_BAD_IOVCNT), each length 0 or more (else
 * QEL_VESK_ERROR_BAD_SIZE) and, when the total is not 0, a non-NULL pointer (else
 * QEL_VESK_ERROR_BAD_PTR); offset 0 or more, offset plus total within 2^63 (else
 * QEL_VESK_ERROR_BAD_OFFSET). A write through a handle opened without QEL_VESK_O_WRITE gives
 * QEL_VESK_ERROR_READ_ONLY, a read without QEL_VESK_O_READ QEL_VESK_ERROR_WRITE_ONLY. A total of
 * 0 completes at once. The op's actual count is the bytes moved; a read that meets the end of
 * the file may move fewer than asked, and one that finds no byte to read completes with
 * QEL_VESK_ERROR_EOF. Unpositioned reads and writes start at the handle's position, which
 * moves when they complete (to the file's size after QEL_VESK_ERROR_EOF, -1 after another
 * failure): two issued back to back start at the same place. */
QEL_VESK_API QelVeskOp qelVeskFHRead(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                     int64_t length);
QEL_VESK_API QelVeskOp qelVeskFHWrite(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                      int64_t length);
QEL_VESK_API QelVeskOp qelVeskFHReadv(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                      const QelVeskBuffer* iov, int32_t iovcnt);
QEL_VESK_API QelVeskOp qelVeskFHWritev(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                       const QelVeskBuffer* iov, int32_t iovcnt);
QEL_VESK_API QelVeskOp qelVeskFHPread(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                      int64_t length, int64_t offset);
QEL_VESK_API QelVeskOp qelVeskFHPwrite(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                       int64_t length, int64_t offset);
QEL_VESK_API QelVeskOp qelVeskFHPreadv(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                       const QelVeskBuffer* iov, int32_t iovcnt, int64_t offset);
QEL_VESK_API QelVeskOp qelVeskFHPwritev(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                        const QelVeskBuffer* iov, int32_t iovcnt, int64_t offset);
QEL_VESK_API QelVeskOp qelVeskFHClose(const QelVeskOpAttr* pAttr, QelVeskFH fh);
QEL_VESK_API QelVeskOp qelVeskFileExists(const QelVeskOpAttr* pAttr, const char* path,
                                         bool* pExists);
QEL_VESK_API QelVeskOp qelVeskFileGetSize(const QelVeskOpAttr* pAttr, const char* path,
                                          int64_t* pSize);
QEL_VESK_API QelVeskOp qelVeskFileDelete(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskOp qelVeskExists(const QelVeskOpAttr* pAttr, const char* path, bool* pExists);
QEL_VESK_API QelVeskOp qelVeskStat(const QelVeskOpAttr* pAttr, const char* path,
                                   QelVeskStat* pStat);
QEL_VESK_API QelVeskOp qelVeskDelete(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskOp qelVeskResolve(const QelVeskOpAttr* pAttr, const QelVeskResolveRecord* pIn,
                                      QelVeskResolveRecord* pOut);
QEL_VESK_API QelVeskOp qelVeskRename(const QelVeskOpAttr* pAttr, const char* oldPath,
                                     const char* newPath);
/* Read and write by path: open, one transfer at offset, close in one op, with a file handle
 * of its own for the op's duration. The write creates the file and does not truncate it. */
QEL_VESK_API QelVeskOp qelVeskFileRead(const QelVeskOpAttr* pAttr, const char* path, void* pBuf,
                                       int64_t length, int64_t offset);
QEL_VESK_API QelVeskOp qelVeskFileWrite(const QelVeskOpAttr* pAttr, const char* path,
                                        const void* pBuf, int64_t length, int64_t offset);
QEL_VESK_API QelVeskOp qelVeskFileTruncate(const QelVeskOpAttr* pAttr, const char* path,
                                           int64_t length);
/* Fields of an open handle: path (valid while the handle is), size (-1 for no handle). */
QEL_VESK_API const char* qelVeskDHGetPath(QelVeskDH dh);
QEL_VESK_API const char* qelVeskFHGetPath(QelVeskFH fh);
QEL_VESK_API int64_t qelVeskFHGetSize(QelVeskFH fh);
QEL_VESK_API const QelVeskOpenParams* qelVeskFHGetOpenParams(QelVeskFH fh);

/* Prefetch ops: no prefetching stands behind them; they complete with
 * QEL_VESK_ERROR_UNIMPLEMENTED unless an installed filter serves them. */
QEL_VESK_API QelVeskOp qelVeskCachePrefetchFile(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskOp qelVeskCachePrefetchFileRange(const QelVeskOpAttr* pAttr, const char* path,
                                                     int64_t offset, int64_t length);
QEL_VESK_API QelVeskOp qelVeskCachePrefetchFH(const QelVeskOpAttr* pAttr, QelVeskFH fh);
QEL_VESK_API QelVeskOp qelVeskCachePrefetchFHRange(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                                   int64_t offset, int64_t length);
/* Cache flush: every cache drops its blocks of the range; qelVeskCacheFlushSync does
 * nothing. They send events to the installed filters on the calling thread and wait for no
 * op, so they may be called from a completion callback. */
QEL_VESK_API void qelVeskCacheFlushSync(void);
QEL_VESK_API void qelVeskCacheFlushFileSync(const char* path);
QEL_VESK_API void qelVeskCacheFlushFileRangeSync(const char* path, int64_t offset, int64_t length);
/* The RAM cache: an I/O filter that keeps blocks of file data in a work buffer of the application's
 * and serves reads of the files below its path prefix from them. Install it with
 * qelVeskIOFilterAdd(slot, qelVeskIOFilterCache, &context). The context and the work buffer hold
 * all of the cache's state: both must stay valid (and the context unchanged) until the filter is
 * removed and every op that used the cache has completed. Reads through handles opened, or issued,
 * with op flag 0x2 or 0x4 pass untouched; 0x200 skips the date check at open. A work buffer of W
 * bytes holds (W - ((pathMax + 0x50) & ~7)) / (blockSize + 64) blocks. Only the block holding a
 * read's last byte is filled on a miss; reads that end on a block boundary and whole-file reads by
 * path fill none. Archive reads are served too, with the cache installed before or after the
 * dearchiver. Dates are whole seconds: a file rewritten within the second of its cached date is
 * served stale until it is flushed. Installing checks the context: QEL_VESK_ERROR_BAD_PTR for a
 * NULL context or work buffer, QEL_VESK_ERROR_BAD_SIZE for another sizeOfContext, a work buffer
 * below 0x20000 bytes or a blockSize of 0 or above 0xFFFFFFFF, QEL_VESK_ERROR_BAD_ALIGNMENT for a
 * work buffer not 8-byte aligned, or the overlay resolution's error for the prefix. reserved is
 * not checked then: a non-zero one fails the context's check at its first later event. Several
 * threads may read through one cache at once. */
typedef struct QelVeskRamCacheContext {
    uint64_t sizeOfContext;  /* 72 */
    uint64_t workBufferSize; /* at least 0x20000 */
    uint64_t blockSize;      /* bytes per block, 1 to 0xFFFFFFFF */
    void* pWorkBuffer;       /* 8-byte aligned */
    const char* pPath;       /* prefix of the paths served; NULL serves what no other cache does */
    uint64_t reserved;       /* 0 */
    uint8_t unused[24];
} QelVeskRamCacheContext;

/* The cache's filter callback, a QelVeskIOFilterCallback whose context is the cache's
 * QelVeskRamCacheContext. A context that fails its check disables every cache until the last
 * one is removed: all events but initialise then answer QEL_VESK_ERROR_BAD_PTR. */
QEL_VESK_API QelVeskStatus qelVeskIOFilterCache(void* context, uint32_t event, void* argument);
/* The slot of the filter that holds the range (0 to 255), else QEL_VESK_ERROR_BAD_INDEX. */
QEL_VESK_API int32_t qelVeskCacheContainsFileRangeSync(const char* path, int64_t offset,
                                                       int64_t length);
QEL_VESK_API int32_t qelVeskCacheContainsFileSync(const char* path, int64_t* pSize);

/* ---- Op control ------------------------------------------------------------------------- */
/*
 * An op that is absent (never issued, or deleted) gives QEL_VESK_ERROR_BAD_OP from the calls
 * that return a status, and false, NULL or 0 from the getters. The getters read the op as it
 * is at the moment, without waiting; the pointers they return stay valid until the op is
 * deleted. The waits block the calling thread; from a completion callback only the callback's
 * own op may be waited for or deleted (it returns at once).
 */

/* True also for an op that does not exist. */
QEL_VESK_API bool qelVeskOpIsComplete(QelVeskOp op);
QEL_VESK_API QelVeskStatus qelVeskOpWait(QelVeskOp op);
/* QEL_VESK_ERROR_TIMEOUT when the monotonic deadline passes first. */
QEL_VESK_API QelVeskStatus qelVeskOpWaitUntil(QelVeskOp op, int64_t deadline);
/* Waits for the op, sends it QEL_VESK_OP_EVENT_DELETE once and frees it; a second delete
 * only logs a line. */
QEL_VESK_API void qelVeskOpDelete(QelVeskOp op);
/* QEL_VESK_IN_PROGRESS while the op runs. */
QEL_VESK_API QelVeskStatus qelVeskOpGetError(QelVeskOp op);
QEL_VESK_API bool qelVeskOpIsCancelled(QelVeskOp op);
QEL_VESK_API const QelVeskOpAttr* qelVeskOpGetAttr(QelVeskOp op);
QEL_VESK_API const char* qelVeskOpGetPath(QelVeskOp op);
QEL_VESK_API QelVeskBuffer* qelVeskOpGetBuffer(QelVeskOp op);
QEL_VESK_API int64_t qelVeskOpGetOffset(QelVeskOp op);
QEL_VESK_API int64_t qelVeskOpGetRequestCount(QelVeskOp op);
QEL_VESK_API int64_t qelVeskOpGetActualCount(QelVeskOp op);
/* Gives the op's chunks that have not run a new deadline and priority and queues them again.
 * Nothing happens for an op that is absent or complete, or when the deadline equals the one
 * the op was issued with (the op's attributes keep the issued values). */
QEL_VESK_API void qelVeskOpRescheduleWithPriority(QelVeskOp op, int64_t deadline, int8_t priority);
QEL_VESK_API void qelVeskOpReschedule(QelVeskOp op, int64_t deadline);

/* ---- Overlays and filters --------------------------------------------------------------- */
/*
 * Overlays rewrite the paths of ops issued after they change, from any thread; at most 64.
 * Errors: QEL_VESK_ERROR_BAD_PTR; QEL_VESK_ERROR_BAD_OVERLAY for an unknown type or id or a
 * negative order; QEL_VESK_ERROR_PATH_TOO_LONG or _BAD_PATH for a prefix that does not fit
 * its 292 bytes; QEL_VESK_ERROR_TOO_MANY_OVERLAYS. The record is copied.
 *
 * Filters (256 slots, lowest first) see every op's chunks as it is issued, on the issuing
 * thread, and may rewrite them. Adding sends the filter its initialise event and gives its
 * error back; QEL_VESK_ERROR_BAD_PTR for a NULL callback, QEL_VESK_ERROR_BAD_INDEX for a slot
 * outside 0..255 or taken (or, on remove and query, empty). Remove waits for filtering in
 * progress and sends the terminate event; the filter's context must stay valid until then and
 * until every op that went through it has completed.
 */

QEL_VESK_API QelVeskStatus qelVeskOverlayAdd(const QelVeskOverlayRecord* overlay, int32_t* pId);
QEL_VESK_API QelVeskStatus qelVeskOverlayRemove(int32_t id);
QEL_VESK_API QelVeskStatus qelVeskOverlayGetInfo(int32_t id, QelVeskOverlayRecord* out);
QEL_VESK_API QelVeskStatus qelVeskOverlayModify(int32_t id, const QelVeskOverlayRecord* overlay);
QEL_VESK_API QelVeskStatus qelVeskOverlayGetList(int32_t* ids, uint64_t maxIds, uint64_t* pCount);
/* mode 0 resolves for reading, 1 for writing or creating. */
QEL_VESK_API QelVeskStatus qelVeskOverlayResolveSync(int32_t mode, const char* path,
                                                     char* resolvedPath, uint64_t resolvedPathSize);
QEL_VESK_API QelVeskStatus qelVeskIOFilterAdd(int32_t index, QelVeskIOFilterCallback callback,
                                              void* context);
QEL_VESK_API QelVeskStatus qelVeskIOFilterGetInfo(int32_t index, QelVeskIOFilterCallback* pCallback,
                                                  void** pContext);
QEL_VESK_API QelVeskStatus qelVeskIOFilterRemove(int32_t index);

/* ---- Archives -------------------------------------------------------------------------- */
/*
 * The dearchiver filter serves files out of mounted archives, read only. Install it with
 * qelVeskIOFilterAdd(index, qelVeskIOFilterKobelDearchiver, &context); the context and its
 * work buffer must stay valid, and the context unchanged, while the filter is installed and
 * until every op that used it has completed. Installing checks the context:
 * QEL_VESK_ERROR_BAD_PTR for a NULL context or work buffer; QEL_VESK_ERROR_BAD_SIZE for another
 * sizeOfContext or a workBufferSize of 0; QEL_VESK_ERROR_BAD_ALIGNMENT for a work buffer not
 * 64-byte aligned; QEL_VESK_ERROR_BAD_FLAGS for a flag other than LOOSE_FILES;
 * QEL_VESK_ERROR_BAD_SIZE for non-zero reserved words; QEL_VESK_ERROR_DECOMPRESSION when the
 * decompressor cannot be set up. A context found damaged later disables the dearchiver for
 * good: its events then answer QEL_VESK_ERROR_BAD_PTR.
 *
 * The work buffer is cut into three equal slots, each holding one compressed block while it is
 * read and decompressed; reads wait for a free slot. A third of workBufferSize must hold the
 * archive's block size, or its mount fails with QEL_VESK_ERROR_BAD_SIZE.
 *
 * Every mounted archive lives in a mount buffer of the caller, 8-byte aligned, whose size the
 * mount-size query reports; the buffer may be reused once the unmount has completed and no
 * read of its members is in flight. Members are read only: opening one for writing,
 * appending or truncating, writing, truncating, deleting or renaming it fails (mostly with
 * QEL_VESK_ERROR_READ_ONLY). qelVeskResolve gives QEL_VESK_ERROR_UNIMPLEMENTED while a
 * dearchiver is installed. Mount points compare without case in archives that ignore case, but
 * the directory search of such an archive is case-sensitive: /M/dir/f opens while /m/dir is no
 * directory.
 */

/* Paths below a mount point that no archive holds fall through to the native file system. */
#define QEL_VESK_DEARCHIVER_FLAG_LOOSE_FILES 0x1u

typedef struct QelVeskKobelDearchiverContext {
    uint64_t sizeOfContext;  /* 56 */
    uint64_t workBufferSize; /* a third of it must hold one archive block */
    void* pWorkBuffer;       /* workBufferSize bytes, 64-byte aligned */
    uint64_t flags;          /* QEL_VESK_DEARCHIVER_FLAG_* */
    uint64_t reserved[3];    /* zero when the filter is added; the filter's own afterwards */
} QelVeskKobelDearchiverContext;

QEL_VESK_API uint32_t qelVeskIOFilterKobelDearchiver(void* context, uint32_t event, void* argument);

/* The op's actual count receives the mount-buffer size the archive needs (for a damaged
 * archive: QEL_VESK_ERROR_BAD_ARCHIVE; for one cut short: QEL_VESK_ERROR_EOF). openParams may
 * not ask for writing (QEL_VESK_ERROR_READ_ONLY). */
QEL_VESK_API QelVeskOp qelVeskArchiveGetMountBufferSize(const QelVeskOpAttr* pAttr,
                                                        const char* archivePath,
                                                        const QelVeskOpenParams* openParams);
/* Mounts the archive at mountPoint. mountBuffer must be 8-byte aligned (else
 * QEL_VESK_ERROR_BAD_ALIGNMENT) and hold the queried size (else QEL_VESK_ERROR_BAD_SIZE);
 * QEL_VESK_ERROR_BAD_PTR for a NULL pFH or mountPoint, or a NULL buffer of non-zero size;
 * QEL_VESK_ERROR_BAD_ARCHIVE or _EOF for a damaged archive; openParams as for the query. The
 * archive's handle, stored behind pFH at issue, stays open while it is mounted (closing it
 * unmounts the archive) and is freed if the mount fails. */
QEL_VESK_API QelVeskOp qelVeskArchiveMount(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                           const char* archivePath, const char* mountPoint,
                                           void* mountBuffer, int64_t mountBufferSize,
                                           const QelVeskOpenParams* openParams);
/* Unmounts the archive of that handle and closes it; QEL_VESK_ERROR_BAD_FH for a handle not
 * open. It does not wait for reads of several blocks in flight: they end with
 * QEL_VESK_ERROR_BAD_FH. */
QEL_VESK_API QelVeskOp qelVeskArchiveUnmount(const QelVeskOpAttr* pAttr, QelVeskFH fh);
/* 0 becomes 1; a count above the maximum set at initialisation becomes that maximum. */
QEL_VESK_API uint8_t qelVeskArchiveSetDecompressorThreadCount(uint8_t count);
QEL_VESK_API uint8_t qelVeskArchiveGetDecompressorThreadCount(void);

/* ---- Synchronous calls and pass-through mode -------------------------------------------- */
/*
 * Each twin issues its asynchronous call with a private copy of the attributes (the caller's
 * record is not written), waits for the op on the calling thread, deletes it and returns its
 * result: the same errors as the asynchronous call, and QEL_VESK_ERROR_CANT_ALLOCATE_OP when
 * no op could be had (QEL_VESK_ERROR_BAD_OP from the twins with a 64-bit result, false from
 * those with a bool one). A twin blocks its thread, so it must not be called from a completion
 * callback; it may run the op's chunks on the calling thread itself (op flag 0x100).
 *
 * 64-bit results are byte counts or sizes, or an error sign-extended; a transfer that meets the
 * end of the file returns the bytes it moved. Before initialisation the file-handle and path
 * twins call the kernel directly (the directory, file prefetch and archive twins answer
 * QEL_VESK_ERROR_UNIMPLEMENTED, the other prefetch twins QEL_VESK_OK), and any handle that is
 * not a fileno handle gives QEL_VESK_ERROR_BAD_FH. Fileno handles keep going straight to the
 * kernel after initialisation, except for truncate (QEL_VESK_ERROR_UNIMPLEMENTED). A vectored
 * pass-through transfer takes the buffers in order until an entry with a NULL pointer, and
 * stops after the first short transfer: the count is always the bytes at the front of the
 * list.
 */

/* Wait for an op, delete it and give its status, or for transfers its actual count (also with
 * QEL_VESK_ERROR_EOF) or the error sign-extended. Op 0 gives QEL_VESK_ERROR_CANT_ALLOCATE_OP
 * from qelVeskOpSyncWait. */
QEL_VESK_API QelVeskStatus qelVeskOpSyncWait(QelVeskOp op);
QEL_VESK_API int64_t qelVeskOpSyncWaitForIO(QelVeskOp op);
QEL_VESK_API bool qelVeskFileExistsSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API int64_t qelVeskFileGetSizeSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskStatus qelVeskFileDeleteSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API bool qelVeskDirectoryExistsSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskStatus qelVeskDirectoryCreateWithModeSync(const QelVeskOpAttr* pAttr,
                                                              const char* path, int32_t mode);
QEL_VESK_API QelVeskStatus qelVeskDirectoryCreateSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskStatus qelVeskDirectoryDeleteSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API bool qelVeskExistsSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API QelVeskStatus qelVeskRenameSync(const QelVeskOpAttr* pAttr, const char* oldPath,
                                             const char* newPath);
QEL_VESK_API QelVeskStatus qelVeskResolveSync(const QelVeskOpAttr* pAttr,
                                              const QelVeskResolveRecord* pIn,
                                              QelVeskResolveRecord* pOut);
QEL_VESK_API QelVeskStatus qelVeskStatSync(const QelVeskOpAttr* pAttr, const char* path,
                                           QelVeskStat* pStat);
QEL_VESK_API QelVeskStatus qelVeskDeleteSync(const QelVeskOpAttr* pAttr, const char* path);
QEL_VESK_API int64_t qelVeskFileReadSync(const QelVeskOpAttr* pAttr, const char* path, void* pBuf,
                                         int64_t length, int64_t offset);
QEL_VESK_API int64_t qelVeskFileWriteSync(const QelVeskOpAttr* pAttr, const char* path,
                                          const void* pBuf, int64_t length, int64_t offset);
QEL_VESK_API QelVeskStatus qelVeskFileTruncateSync(const QelVeskOpAttr* pAttr, const char* path,
                                                   int64_t length);
QEL_VESK_API QelVeskStatus qelVeskFHOpenWithModeSync(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                                     const char* path,
                                                     const QelVeskOpenParams* pOpenParams,
                                                     int32_t mode);
QEL_VESK_API QelVeskStatus qelVeskFHOpenSync(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                             const char* path,
                                             const QelVeskOpenParams* pOpenParams);
QEL_VESK_API QelVeskStatus qelVeskFHStatSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                             QelVeskStat* pStat);
QEL_VESK_API QelVeskStatus qelVeskFHTruncateSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                                 int64_t length);
QEL_VESK_API QelVeskStatus qelVeskFHSyncSync(const QelVeskOpAttr* pAttr, QelVeskFH fh);
QEL_VESK_API int64_t qelVeskFHReadSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                       int64_t length);
QEL_VESK_API int64_t qelVeskFHWriteSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                        int64_t length);
QEL_VESK_API int64_t qelVeskFHReadvSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                        const QelVeskBuffer* iov, int32_t count);
QEL_VESK_API int64_t qelVeskFHWritevSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                         const QelVeskBuffer* iov, int32_t count);
QEL_VESK_API int64_t qelVeskFHPreadSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, void* pBuf,
                                        int64_t length, int64_t offset);
QEL_VESK_API int64_t qelVeskFHPwriteSync(const QelVeskOpAttr* pAttr, QelVeskFH fh, const void* pBuf,
                                         int64_t length, int64_t offset);
QEL_VESK_API int64_t qelVeskFHPreadvSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                         const QelVeskBuffer* iov, int32_t count, int64_t offset);
QEL_VESK_API int64_t qelVeskFHPwritevSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                          const QelVeskBuffer* iov, int32_t count, int64_t offset);
QEL_VESK_API QelVeskStatus qelVeskFHCloseSync(const QelVeskOpAttr* pAttr, QelVeskFH fh);
QEL_VESK_API QelVeskStatus qelVeskDHOpenSync(const QelVeskOpAttr* pAttr, QelVeskDH* pDH,
                                             const char* path, void* buffer, int64_t bufferSize);
QEL_VESK_API QelVeskStatus qelVeskDHReadSync(const QelVeskOpAttr* pAttr, QelVeskDH dh,
                                             QelVeskDirEntry* pEntry);
QEL_VESK_API QelVeskStatus qelVeskDHCloseSync(const QelVeskOpAttr* pAttr, QelVeskDH dh);
QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFileSync(const QelVeskOpAttr* pAttr,
                                                        const char* path);
QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFileRangeSync(const QelVeskOpAttr* pAttr,
                                                             const char* path, int64_t offset,
                                                             int64_t length);
QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFHSync(const QelVeskOpAttr* pAttr, QelVeskFH fh);
QEL_VESK_API QelVeskStatus qelVeskCachePrefetchFHRangeSync(const QelVeskOpAttr* pAttr, QelVeskFH fh,
                                                           int64_t offset, int64_t length);

/* Handles: any fileno-shaped value (bits 16-30 all ones, kind 2 or 3) counts as valid. The
 * fileno table (256 slots) takes no lock and may be used from any thread. Seek sets a
 * library handle's position for later unpositioned transfers (-1 for a handle not open); a
 * transfer in flight may still move it when it completes. */
QEL_VESK_API bool qelVeskIsValidHandle(uint32_t handle);
QEL_VESK_API int64_t qelVeskFHSeek(QelVeskFH fh, int64_t offset, int32_t whence);
QEL_VESK_API int64_t qelVeskFHTell(QelVeskFH fh);
QEL_VESK_API int32_t qelVeskFHToFileno(QelVeskFH fh);
/* Enters a kernel descriptor into the fileno table; 0 when it is full or fd is -1. */
QEL_VESK_API QelVeskFH qelVeskFilenoToFH(int32_t fd);
/* Frees a fileno slot without closing its descriptor. */
QEL_VESK_API int32_t qelVeskFilenoRelease(QelVeskFH fh);

/* The size, or an error sign-extended (QEL_VESK_ERROR_EOF for an archive cut short). */
QEL_VESK_API int64_t qelVeskArchiveGetMountBufferSizeSync(const QelVeskOpAttr* pAttr,
                                                          const char* archivePath,
                                                          const QelVeskOpenParams* openParams);
QEL_VESK_API QelVeskStatus qelVeskArchiveMountSync(const QelVeskOpAttr* pAttr, QelVeskFH* pFH,
                                                   const char* archivePath, const char* mountPoint,
                                                   void* mountBuffer, int64_t mountBufferSize,
                                                   const QelVeskOpenParams* openParams);
QEL_VESK_API QelVeskStatus qelVeskArchiveUnmountSync(const QelVeskOpAttr* pAttr, QelVeskFH fh);

#ifdef __cplusplus
}
#endif

#endif /* QEL_VESK2_H */
