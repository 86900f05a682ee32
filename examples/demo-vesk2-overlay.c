/*
 * libQelVesk2 demo: a game loads its assets with deadlines, and a patch directory laid over
 * the assets by a translucent overlay replaces one of them without the game knowing.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qel/vesk2.h>

#include "vesk2-storage.h"

/* Storage for 32 ops, 8 file handles, 2 directory handles and 2048 chunk units. */
static uint64_t opStorage[STORAGE_AREA(32, 248 + 1024) / 8];
static uint64_t fhStorage[STORAGE_AREA(8, 96 + 1024) / 8];
static uint64_t dhStorage[STORAGE_AREA(2, 104 + 1024) / 8];
static uint64_t chunkStorage[STORAGE_AREA(2048, 16) / 8];
/* Working buffer for the directory handle. The 8-byte element type gives it 8-byte alignment, and
   it must stay in place until that handle is closed. */
static uint64_t listing[0x12000 / 8];

/* One asset and the state of its read. The read fills bytes and the callback receives a pointer to
   the record, so it must stay in place until the operation has been waited for. */
struct Asset {
    const char* name;
    int64_t deadlineMs;
    int8_t priority;
    char bytes[64];
    QelVeskOp op;
};

/* Takes the asset back from the context pointer and prints on the completion event alone; other
   events pass silently. */
static uint32_t Loaded(void* context, QelVeskOp op, uint32_t event, uint32_t err) {
    struct Asset* asset = (struct Asset*)context;
    char name[48];
    if (event == QEL_VESK_OP_EVENT_COMPLETE) {
        printf("  loaded %-10s %3lld bytes, %s\n", asset->name,
               (long long)qelVeskOpGetActualCount(op),
               qelVeskErrorToString(err, name, sizeof(name)));
    }
    return 0;
}

static void Put(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (file != NULL) {
        fputs(text, file);
        fclose(file);
    }
}

int main(void) {
    /* mkdtemp() replaces the X's in place, so this must be a writable array and not a pointer to a
       literal. */
    char root[] = "/tmp/vesk2-demo-XXXXXX";
    char assets[256], patch[256], path[320];
    /* Submission order differs from urgency: level.txt goes second but has the nearest deadline
       and the highest priority. */
    struct Asset list[3] = {
        {"hero.txt", 30, 5, {0}, 0}, {"level.txt", 10, 9, {0}, 0}, {"music.txt", 60, 0, {0}, 0}};
    QelVeskParams params;
    QelVeskOverlayRecord overlay;
    QelVeskDirEntry entry;
    QelVeskDH dh = 0;
    int32_t id = 0;
    int i, failures = 0;

    if (mkdtemp(root) == NULL) return 1;
    snprintf(assets, sizeof(assets), "%s/assets", root);
    snprintf(patch, sizeof(patch), "%s/patch", root);
    mkdir(assets, 0755);
    mkdir(patch, 0755);
    for (i = 0; i < 3; ++i) {
        snprintf(path, sizeof(path), "%s/%s", assets, list[i].name);
        Put(path, "original asset");
    }
    snprintf(path, sizeof(path), "%s/level.txt", patch);
    Put(path, "patched level");

    SetStorageAreas(&params, opStorage, sizeof(opStorage), fhStorage, sizeof(fhStorage), dhStorage,
                    sizeof(dhStorage), chunkStorage, sizeof(chunkStorage));
    params.ioThreadCount = 2;
    params.threadPriority[0] = params.threadPriority[1] = params.threadPriority[2] = -1;
    if (qelVeskInitialize(&params) != QEL_VESK_OK) return 1;

    memset(&overlay, 0, sizeof(overlay));
    overlay.type = QEL_VESK_OVERLAY_TYPE_TRANSLUCENT;
    strcpy(overlay.dst, assets);
    strcpy(overlay.src, patch);
    /* From here on a failure is counted instead of returned, so the clean-up below still runs. */
    if (qelVeskOverlayAdd(&overlay, &id) != QEL_VESK_OK) ++failures;

    printf("libQelVesk2: loading assets with deadlines through an overlay\n");
    for (i = 0; i < 3; ++i) {
        QelVeskOpAttr attr;
        memset(&attr, 0, sizeof(attr));
        /* The deadline is a point in time, not a duration: the factor turns milliseconds into
           nanoseconds, so 10 becomes 10000000 past the present. */
        attr.deadline = qelVeskTimeNow() + list[i].deadlineMs * 1000000;
        attr.priority = list[i].priority;
        attr.pCallback = Loaded;
        attr.pCallbackContext = &list[i];
        snprintf(path, sizeof(path), "%s/%s", assets, list[i].name);
        /* Reading one byte less than the buffer leaves its last zero untouched, so the text is
           terminated when it is printed and compared. */
        list[i].op = qelVeskFileRead(&attr, path, list[i].bytes, sizeof(list[i].bytes) - 1, 0);
    }
    for (i = 0; i < 3; ++i) {
        /* The wait must come before the bytes are used and before the operation is deleted. */
        if (qelVeskOpWait(list[i].op) != QEL_VESK_OK) ++failures;
        printf("  %-10s \"%s\"\n", list[i].name, list[i].bytes);
        qelVeskOpDelete(list[i].op);
    }
    /* The read named the path under assets, where the file says "original asset"; getting the
       patch's text shows that the overlay redirected it. */
    if (strcmp(list[1].bytes, "patched level") != 0) ++failures;

    printf("merged listing of assets:\n");
    if (qelVeskDHOpenSync(NULL, &dh, assets, listing, sizeof(listing)) == QEL_VESK_OK) {
        while (qelVeskDHReadSync(NULL, dh, &entry) == QEL_VESK_OK) {
            printf("  %s\n", entry.fullPath + entry.offsetToName);
        }
        qelVeskDHCloseSync(NULL, dh);
    } else {
        ++failures;
    }
    qelVeskTerminate();

    /* rmdir() removes only empty directories, so the files go first, then the two directories,
       then the root. The library is already shut down, so these calls act on the real files. */
    for (i = 0; i < 3; ++i) {
        snprintf(path, sizeof(path), "%s/%s", assets, list[i].name);
        unlink(path);
    }
    snprintf(path, sizeof(path), "%s/level.txt", patch);
    unlink(path);
    rmdir(assets);
    rmdir(patch);
    rmdir(root);
    printf("%s\n", failures == 0 ? "done" : "FAILED");
    return failures == 0 ? 0 : 1;
}
