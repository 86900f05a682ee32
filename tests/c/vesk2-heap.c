/* libQelVesk2 takes nothing from the heap once started: every allocation the process makes
 * between qelVeskInitialize and qelVeskTerminate is counted while synchronous, asynchronous,
 * cached, whole-file and directory calls run. The library's threads start inside
 * qelVeskInitialize, before the count. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <qel/vesk2.h>

#include "vesk2-storage.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
/* A sanitizer replaces the allocator itself, so the wrappers below are left out and main skips the
   test. */
#define SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#endif

/* Read by whichever thread allocates, hence the atomic accesses; it is 1 only while the calls
   under test run. */
static int g_counting;
static long g_allocations;

#ifndef SANITIZED
/* The C library's own allocator, behind counting wrappers that every caller in the process,
 * the shared library included, reaches first. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

/* Must not allocate, or it would call itself through malloc. Relaxed order is enough for a mere
   total, and giving memory back is not counted. */
static void Count(void) {
    if (__atomic_load_n(&g_counting, __ATOMIC_ACQUIRE))
        __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
}
void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    /* Counts every call, including one that shrinks or frees a block. */
    Count();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    Count();
    *out = __libc_memalign(alignment, size);
    /* posix_memalign reports failure through its return value, where anything but 0 is an error. */
    return *out == NULL ? 12 : 0;
}
#endif

/* 1 MiB, which makes 256 reads of READ_SIZE or 16 cache blocks. */
#define FILE_SIZE (1 << 20)
#define READ_SIZE 4096
#define CACHE_BLOCK 65536
/* The work areas are static so that they do not come from the heap, and declared as uint64_t for
   8-byte alignment, hence the division of the byte sizes by 8. */
static uint64_t opStorage[STORAGE_AREA(64, 248 + 1024) / 8];
static uint64_t fhStorage[STORAGE_AREA(8, 96 + 1024) / 8];
static uint64_t dhStorage[STORAGE_AREA(2, 104 + 1024) / 8];
static uint64_t chunkStorage[65536 * 16 / 8];
/* Room for every block of the file. */
static uint64_t cacheWork[(1104 + (FILE_SIZE / CACHE_BLOCK) * (CACHE_BLOCK + 64)) / 8 + 1];
/* Serves twice: as the content written to the test file and as the target of the whole-file read. */
static unsigned char fileBytes[FILE_SIZE];
static unsigned char readBuffers[32][READ_SIZE];
static uint64_t dirBuffer[0x12000 / 8];

/* Prints on failure only, so a passing run adds no stdio calls while allocations are counted.
   Returns 1 for a failure so that callers can add up the results. */
static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "failed: %s\n", what);
    return ok ? 0 : 1;
}

/* Needs the cache filter already installed, so that these reads go through it. Returns the number
   of failed checks. */
static int Workload(const char* dir, const char* path) {
    QelVeskOpenParams open;
    QelVeskFH fh = 0;
    QelVeskDH dh = 0;
    QelVeskDirEntry entry;
    QelVeskStat stat;
    QelVeskOp ops[32];
    int64_t offset;
    int failures = 0;
    int i;
    memset(&open, 0, sizeof(open));
    open.openFlags = QEL_VESK_O_READ;
    failures += Check(qelVeskFHOpenSync(NULL, &fh, path, &open) == QEL_VESK_OK, "open");
    /* Misses fill the cache, the second round hits it. */
    for (i = 0; i < 400; ++i) {
        /* 7919 is odd and the file has 256 read positions, a power of two, so the first 256 steps
           visit each position once, in scattered order (0, 239, 222, ...), and the remaining 144
           repeat earlier ones. */
        offset = (int64_t)((i * 7919) % (FILE_SIZE / READ_SIZE)) * READ_SIZE;
        failures +=
            Check(qelVeskFHPreadSync(NULL, fh, readBuffers[0], READ_SIZE, offset) == READ_SIZE,
                  "synchronous read");
    }
    for (i = 0; i < 32; ++i) {
        /* All 32 reads are started before the first wait, each with its own buffer. The last ends
           at byte 385024, well inside the file. */
        ops[i] = qelVeskFHPread(NULL, fh, readBuffers[i], READ_SIZE, (int64_t)i * 3 * READ_SIZE);
    }
    for (i = 0; i < 32; ++i) {
        failures += Check(qelVeskOpWait(ops[i]) == QEL_VESK_OK, "asynchronous read");
        /* An operation is deleted only after its wait has returned. */
        qelVeskOpDelete(ops[i]);
    }
    failures += Check(qelVeskFHStatSync(NULL, fh, &stat) == QEL_VESK_OK, "stat");
    failures += Check(qelVeskFHCloseSync(NULL, fh) == QEL_VESK_OK, "close");
    failures += Check(qelVeskFileReadSync(NULL, path, fileBytes, FILE_SIZE, 0) == FILE_SIZE,
                      "whole-file read");
    failures +=
        Check(qelVeskDHOpenSync(NULL, &dh, dir, dirBuffer, sizeof(dirBuffer)) == QEL_VESK_OK,
              "directory open");
    /* The entries themselves do not matter; the loop runs for its calls and ends at the first
       result other than QEL_VESK_OK. */
    while (qelVeskDHReadSync(NULL, dh, &entry) == QEL_VESK_OK) {
    }
    failures += Check(qelVeskDHCloseSync(NULL, dh) == QEL_VESK_OK, "directory close");
    return failures;
}

int main(void) {
    /* An array rather than a pointer to a literal, because mkdtemp writes the final name into it. */
    char dir[] = "/tmp/vesk2-heap-XXXXXX";
    char path[128];
    QelVeskParams params;
    QelVeskRamCacheContext cache;
    int failures = 0;
    int fd;
#ifdef SANITIZED
    puts("the sanitizer's allocator cannot be counted here: nothing checked");
    return 0;
#endif
    if (mkdtemp(dir) == NULL) return 1;
    snprintf(path, sizeof(path), "%s/data", dir);
    memset(fileBytes, 0x5A, sizeof(fileBytes));
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    /* A short write counts as failure too, since the reads below expect the full size. */
    if (fd < 0 || write(fd, fileBytes, FILE_SIZE) != FILE_SIZE) return 1;
    close(fd);

    SetStorageAreas(&params, opStorage, sizeof(opStorage), fhStorage, sizeof(fhStorage), dhStorage,
                    sizeof(dhStorage), chunkStorage, sizeof(chunkStorage));
    params.ioThreadCount = 2;
    params.threadPriority[0] = params.threadPriority[1] = params.threadPriority[2] = -1;
    if (qelVeskInitialize(&params) != QEL_VESK_OK) return 1;

    /* Set after the library has started and before the filter is added, so adding and removing the
       filter is held to the same rule as the reads; the cache gets its memory from cacheWork. */
    __atomic_store_n(&g_counting, 1, __ATOMIC_RELEASE);
    memset(&cache, 0, sizeof(cache));
    cache.sizeOfContext = sizeof(cache);
    cache.workBufferSize = sizeof(cacheWork);
    cache.blockSize = CACHE_BLOCK;
    cache.pWorkBuffer = cacheWork;
    cache.pPath = dir;
    failures +=
        Check(qelVeskIOFilterAdd(0, qelVeskIOFilterCache, &cache) == QEL_VESK_OK, "cache filter");
    failures += Workload(dir, path);
    failures += Check(qelVeskCacheContainsFileRangeSync(path, 0, READ_SIZE) >= 0, "cached");
    failures += Check(qelVeskIOFilterRemove(0) == QEL_VESK_OK, "filter removal");
    /* Switched off before qelVeskTerminate, so allocations made while stopping are not held
       against the library. */
    __atomic_store_n(&g_counting, 0, __ATOMIC_RELEASE);

    qelVeskTerminate();
    unlink(path);
    rmdir(dir);
    /* Read after the library has stopped; a single counted allocation fails the test. */
    if (__atomic_load_n(&g_allocations, __ATOMIC_RELAXED) != 0) {
        fprintf(stderr, "failed: %ld heap allocations while started\n",
                __atomic_load_n(&g_allocations, __ATOMIC_RELAXED));
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
