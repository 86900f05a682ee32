/* libQelVesk2 from C: pass-through before the start, then the same calls through ops. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <qel/vesk2.h>

#include "vesk2-storage.h"

/* Runs one open, write, read, refused read and close sequence twice on the same file: first before
   the library is initialized, then after it has been given four static storage areas. Each check
   adds 0 or 1 to a count that decides the exit status, so a failed step does not stop the later
   ones. The areas are arrays of uint64_t, which aligns them for eight-byte values, and being
   static they outlast every call made with them. */
static uint64_t opStorage[STORAGE_AREA(16, 248 + 1024) / 8];
static uint64_t fhStorage[STORAGE_AREA(4, 96 + 1024) / 8];
static uint64_t dhStorage[STORAGE_AREA(1, 104 + 1024) / 8];
static uint64_t chunkStorage[STORAGE_AREA(1024, 16) / 8];

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "failed: %s\n", what);
    return ok ? 0 : 1;
}

static int RoundTrip(const char* path, const char* text) {
    QelVeskFH fh = 0;
    QelVeskOpenParams open;
    /* The zero fill ends the bytes read with a NUL for strcmp, so the text must be shorter than 64
       characters. */
    char back[64] = {0};
    int failures = 0;
    memset(&open, 0, sizeof(open));
    open.openFlags = QEL_VESK_O_READ | QEL_VESK_O_WRITE | QEL_VESK_O_CREAT | QEL_VESK_O_TRUNC;
    failures += Check(qelVeskFHOpenSync(NULL, &fh, path, &open) == QEL_VESK_OK, "open");
    failures +=
        Check(qelVeskFHWriteSync(NULL, fh, text, (int64_t)strlen(text)) == (int64_t)strlen(text),
              "write");
    failures +=
        Check(qelVeskFHPreadSync(NULL, fh, back, sizeof(back), 0) == (int64_t)strlen(text), "read");
    failures += Check(strcmp(back, text) == 0, "bytes");
    /* Byte counts and statuses share one 64-bit result, so the refusal is compared as a widened
       status. */
    failures += Check(
        qelVeskFHPreadSync(NULL, fh, back, -1, 0) == QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_SIZE),
        "negative length");
    failures += Check(qelVeskFHCloseSync(NULL, fh) == QEL_VESK_OK, "close");
    return failures;
}

int main(void) {
    /* mkdtemp writes the final name over the X characters, so this must be a writable array. */
    char dir[] = "/tmp/vesk2-c-XXXXXX";
    char path[128];
    QelVeskParams params;
    int failures = 0;
    if (mkdtemp(dir) == NULL) return 1;
    snprintf(path, sizeof(path), "%s/file", dir);
    failures += RoundTrip(path, "before the start");

    SetStorageAreas(&params, opStorage, sizeof(opStorage), fhStorage, sizeof(fhStorage), dhStorage,
                    sizeof(dhStorage), chunkStorage, sizeof(chunkStorage));
    /* The second text has 35 bytes, so pieces of at most five bytes make at least seven. */
    params.maxChunkSize = 5;
    failures += Check(sizeof(QelVeskParams) == 176 && sizeof(QelVeskOpAttr) == 48 &&
                          sizeof(QelVeskStatistics) == 224 && sizeof(QelVeskStat) == 80 &&
                          sizeof(QelVeskDirEntry) == 1048 && sizeof(QelVeskOverlayRecord) == 600,
                      "record sizes");
    failures += Check(qelVeskInitialize(&params) == QEL_VESK_OK, "initialize");
    failures += RoundTrip(path, "through ops in pieces of five bytes");
    failures += Check(qelVeskOpSyncWait(0) == QEL_VESK_ERROR_CANT_ALLOCATE_OP, "no op");
    qelVeskTerminate();
    /* The file goes first because rmdir removes only an empty directory. */
    unlink(path);
    rmdir(dir);
    return failures == 0 ? 0 : 1;
}
