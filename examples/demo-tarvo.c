/* libQelTarvo: start the library with the application's own allocator, report, stop. */
#include <stdio.h>
#include <stdlib.h>

#include <qel/tarvo.h>

/* Shared by both hooks through their context pointer: live rises and falls with the blocks held,
   while total and bytes only grow. */
typedef struct Counter {
    long live;
    long total;
    unsigned long long bytes;
} Counter;

static void* countedAlloc(void* context, uint64_t size) {
    Counter* counter = (Counter*)context;
    /* A zero-size request still takes one byte, because malloc(0) may return NULL and would then
       look like exhausted memory; bytes grows by the requested 0. */
    void* block = malloc(size == 0 ? 1 : (size_t)size);
    if (block != NULL) {
        ++counter->live;
        ++counter->total;
        counter->bytes += size;
    }
    return block;
}

static void countedFree(void* context, void* ptr) {
    Counter* counter = (Counter*)context;
    /* Returning early keeps live in step with countedAlloc, which does not count a failed
       allocation either. */
    if (ptr == NULL) return;
    --counter->live;
    free(ptr);
}

static const char* codeName(int32_t code) {
    switch (code) {
        case 0: return "ok";
        case TARVO_ERROR_NOT_INITIALIZED: return "NOT_INITIALIZED";
        case TARVO_ERROR_ALREADY_INITIALIZED: return "ALREADY_INITIALIZED";
        case TARVO_ERROR_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
        case TARVO_ERROR_INVALID_ARGUMENT: return "INVALID_ARGUMENT";
        case TARVO_ERROR_RESOURCES_LEFT: return "RESOURCES_LEFT";
        default: return "other";
    }
}

int main(void) {
    Counter counter = {0, 0, 0};
    TarvoAllocator hooks;
    TarvoAllocator broken;
    int32_t status;
    hooks.context = &counter;
    hooks.alloc = countedAlloc;
    hooks.free = countedFree;
    /* Copied after all three members are set, so broken differs from hooks only in its missing
       free function. */
    broken = hooks;
    broken.free = NULL;

    status = tarvoInitialize(&broken);
    printf("initialise without a free hook:  0x%08X %s\n", (unsigned)status, codeName(status));
    status = tarvoInitialize(&hooks);
    /* The counter is read after the call has returned, so the figures include what initialisation
       allocated. */
    printf("initialise:                      0x%08X %s, %ld blocks live (%llu bytes)\n",
           (unsigned)status, codeName(status), counter.live, counter.bytes);
    status = tarvoInitialize(&hooks);
    printf("initialise again:                0x%08X %s\n", (unsigned)status, codeName(status));
    status = tarvoTerminate();
    printf("terminate:                       0x%08X %s, %ld blocks live of %ld taken\n",
           (unsigned)status, codeName(status), counter.live, counter.total);
    status = tarvoTerminate();
    printf("terminate again:                 0x%08X %s\n", (unsigned)status, codeName(status));
    /* The exit code depends on the balance of blocks alone; the statuses above are printed but not
       tested. */
    return counter.live == 0 ? 0 : 1;
}
