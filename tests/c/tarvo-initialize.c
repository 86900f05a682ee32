/*
 * Starts and stops libQelTarvo through its public interface with a counting allocator: every
 * block taken is given back, also when any one allocation fails during the start.
 */
#include <stdio.h>
#include <stdlib.h>

#include <qel/tarvo.h>

/* `attempts` is reset before every start in the loop, so failAt counts from that start's first
   allocation; `live` runs on through the whole program and must return to 0. */
typedef struct Counter {
    long attempts;
    long failAt; /* attempt number to refuse; 0 refuses none */
    long live;
    long total;
} Counter;

static void* countedAlloc(void* context, uint64_t size) {
    Counter* counter = (Counter*)context;
    void* block;
    ++counter->attempts;
    if (counter->attempts == counter->failAt) return NULL;
    /* malloc(0) may return NULL, which the library would take for a refusal. */
    block = malloc(size == 0 ? 1 : (size_t)size);
    if (block != NULL) {
        ++counter->live;
        ++counter->total;
    }
    return block;
}

static void countedFree(void* context, void* ptr) {
    Counter* counter = (Counter*)context;
    /* A null pointer was never counted as live, so it must not lower the count. */
    if (ptr == NULL) return;
    --counter->live;
    free(ptr);
}

static int failures = 0;

/* Records a failure and goes on; k = 0 marks checks made with no refusal set. */
static void check(int condition, const char* what, long k) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s (failing allocation %ld)\n", what, k);
        ++failures;
    }
}

int main(void) {
    Counter counter = {0, 0, 0, 0};
    TarvoAllocator hooks;
    long k;
    int32_t status;
    hooks.context = &counter;
    hooks.alloc = countedAlloc;
    hooks.free = countedFree;

    check(tarvoInitialize(&hooks) == 0, "initialise", 0);
    check(counter.live > 0, "the library allocates through the hooks", 0);
    check(tarvoInitialize(&hooks) == TARVO_ERROR_ALREADY_INITIALIZED, "initialise twice", 0);
    check(tarvoTerminate() == 0, "terminate", 0);
    check(counter.live == 0, "balanced after terminate", 0);
    check(tarvoTerminate() == TARVO_ERROR_NOT_INITIALIZED, "terminate twice", 0);

    /* Refuses one allocation per start, a later one each time, until k passes the last: a start
       with 7 allocations fails for k = 1 to 7 and succeeds at k = 8. */
    for (k = 1;; ++k) {
        counter.attempts = 0;
        counter.failAt = k;
        status = tarvoInitialize(&hooks);
        if (status == 0) break;
        check(status == TARVO_ERROR_OUT_OF_MEMORY, "a refused allocation is out of memory", k);
        check(counter.live == 0, "a failed start gives every block back", k);
        check(tarvoTerminate() == TARVO_ERROR_NOT_INITIALIZED, "a failed start leaves nothing", k);
        /* Bounds the loop in case the start never succeeds. */
        if (k > 10000) {
            check(0, "initialise succeeds once the refusal comes after its allocations", k);
            return 1;
        }
    }
    check(k > 1, "initialise allocates", k);
    /* The library is still running from the last pass. With failAt left at k, the next allocation,
       even one during terminate, could be refused. */
    counter.failAt = 0;
    check(tarvoTerminate() == 0, "terminate after the loop", k);
    check(counter.live == 0, "balanced at the end", k);

    if (failures == 0) printf("ok: %ld allocation points checked\n", k - 1);
    return failures == 0 ? 0 : 1;
}
