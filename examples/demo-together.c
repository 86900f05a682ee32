/*
 * Both libraries together: libQelVesk2 mounts an archive of game data, libQelTarvo streams a
 * target model out of it through a TarvoReader whose read calls libQelVesk2, and then tracks
 * that target over camera frames made from the picture packed beside the model. Each frame
 * prints the camera centre the tracker found beside the true one (target frame, units of the
 * target's width).
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qel/tarvo.h>
#include <qel/vesk2.h>

#include "vesk2-storage.h"

#ifndef QEL_DEMO_DATA
#define QEL_DEMO_DATA "."
#endif

enum { FW = 640, FH = 480, FRAMES = 12, MAX_PICTURE = 1 << 20 };
static const double kFocal = 500.0;

/* Storage for 16 ops, 8 file handles, 2 directory handles and 4096 chunk units. */
static uint64_t opStorage[STORAGE_AREA(16, 248 + 1024) / 8];
static uint64_t fhStorage[STORAGE_AREA(8, 96 + 1024) / 8];
static uint64_t dhStorage[STORAGE_AREA(2, 104 + 1024) / 8];
static uint64_t chunkStorage[STORAGE_AREA(4096, 16) / 8];
/* Three slots of one archive block each (the fixture writes 4096-byte blocks), 64-aligned. */
static uint64_t workBuffer[3 * 4096 / 8] __attribute__((aligned(64)));

/* Reads the member behind an open library file handle; a short count ends the load. */
static uint64_t readMember(void* context, void* buffer, uint64_t bytes) {
    const int64_t got = qelVeskFHReadSync(NULL, *(const QelVeskFH*)context, buffer, (int64_t)bytes);
    return got > 0 ? (uint64_t)got : 0;
}

/* An 8-bit binary PGM read whole out of the archive; 0 when it is not one. */
static int readPicture(const char* path, unsigned char* bytes, int* width, int* height,
                       const unsigned char** pixels) {
    QelVeskFH fh = 0;
    int64_t n;
    int maxValue = 0, skip = 0;
    if (qelVeskFHOpenSync(NULL, &fh, path, NULL) != QEL_VESK_OK) return 0;
    n = qelVeskFHReadSync(NULL, fh, bytes, MAX_PICTURE - 1);
    qelVeskFHCloseSync(NULL, fh);
    if (n <= 0) return 0;
    bytes[n] = 0;
    if (sscanf((const char*)bytes, "P5 %d %d %d%n", width, height, &maxValue, &skip) != 3 ||
        maxValue != 255 || *width <= 0 || *height <= 0 ||
        (int64_t)skip + 1 + (int64_t)*width * *height > n) {
        return 0;
    }
    *pixels = bytes + skip + 1;
    return 1;
}

/* A camera at centre c (target frame) looking at the target's middle, rolled by roll degrees;
 * r maps target directions to camera directions (x right, y down, z forward). */
typedef struct Camera {
    double c[3];
    double r[3][3];
} Camera;

static Camera aimAt(double cx, double cy, double cz, double roll) {
    const double a = roll * 3.14159265358979 / 180.0;
    double f[3], side[3], down[3], n;
    Camera cam;
    int i;
    cam.c[0] = cx;
    cam.c[1] = cy;
    cam.c[2] = cz;
    n = sqrt(cx * cx + cy * cy + cz * cz);
    for (i = 0; i < 3; ++i) f[i] = -cam.c[i] / n;
    /* side = f x (0, 1, 0) points right in the image when the target's up is up. */
    side[0] = -f[2];
    side[1] = 0;
    side[2] = f[0];
    n = sqrt(side[0] * side[0] + side[2] * side[2]);
    side[0] /= n;
    side[2] /= n;
    down[0] = f[1] * side[2] - f[2] * side[1];
    down[1] = f[2] * side[0] - f[0] * side[2];
    down[2] = f[0] * side[1] - f[1] * side[0];
    for (i = 0; i < 3; ++i) {
        cam.r[0][i] = cos(a) * side[i] - sin(a) * down[i];
        cam.r[1][i] = sin(a) * side[i] + cos(a) * down[i];
        cam.r[2][i] = f[i];
    }
    return cam;
}

/* Each pixel's ray meets the target plane z = 0, where picture pixel (x, y) lies at
 * ((x - w/2) / w, (h/2 - y) / w); outside the picture a faint texture shows. */
static void render(const Camera* cam, const unsigned char* picture, int w, int h,
                   unsigned char* frame) {
    int u, v, i;
    for (v = 0; v < FH; ++v) {
        for (u = 0; u < FW; ++u) {
            const double ray[3] = {(u - FW / 2) / kFocal, (v - FH / 2) / kFocal, 1.0};
            double d[3], s, x, y;
            for (i = 0; i < 3; ++i) {
                d[i] = cam->r[0][i] * ray[0] + cam->r[1][i] * ray[1] + cam->r[2][i] * ray[2];
            }
            s = -cam->c[2] / d[2];
            x = (cam->c[0] + s * d[0]) * w + w / 2.0;
            y = h / 2.0 - (cam->c[1] + s * d[1]) * w;
            frame[v * FW + u] = (unsigned char)(((u * 5 + v * 11) & 31) + 80);
            if (s > 0 && x >= 0 && y >= 0 && x < w - 1 && y < h - 1) {
                const int ix = (int)x, iy = (int)y;
                const double ax = x - ix, ay = y - iy;
                const unsigned char* q = picture + iy * w + ix;
                frame[v * FW + u] =
                    (unsigned char)((1 - ax) * (1 - ay) * q[0] + ax * (1 - ay) * q[1] +
                                    (1 - ax) * ay * q[w] + ax * ay * q[w + 1] + 0.5);
            }
        }
    }
}

static int startVesk(void) {
    QelVeskParams params;
    SetStorageAreas(&params, opStorage, sizeof(opStorage), fhStorage, sizeof(fhStorage), dhStorage,
                    sizeof(dhStorage), chunkStorage, sizeof(chunkStorage));
    params.ioThreadCount = 2;
    params.threadPriority[0] = params.threadPriority[1] = params.threadPriority[2] = -1;
    return qelVeskInitialize(&params) == QEL_VESK_OK;
}

int main(void) {
    static unsigned char pictureFile[MAX_PICTURE], frame[FW * FH];
    static QelVeskKobelDearchiverContext dearchiver;
    const TarvoCameraConfig camera = {FW, FH, (float)(2.0 * atan(FH / 2 / kFocal)), 0, NULL};
    const char* archive = QEL_DEMO_DATA "/together/targets.kobl";
    const unsigned char* picture = NULL;
    void* mountBuffer = NULL;
    int64_t mountSize;
    QelVeskFH archiveFH = 0, modelFH = 0;
    TarvoReader reader;
    TarvoTrackingResult r;
    uint32_t target = 0;
    int32_t loaded;
    int width = 0, height = 0, i, found = 0;

    dearchiver.sizeOfContext = sizeof(dearchiver);
    dearchiver.workBufferSize = sizeof(workBuffer);
    dearchiver.pWorkBuffer = workBuffer;
    if (!startVesk() ||
        qelVeskIOFilterAdd(0, qelVeskIOFilterKobelDearchiver, &dearchiver) != QEL_VESK_OK) {
        fprintf(stderr, "demo-together: could not start libQelVesk2 with the dearchiver\n");
        return 1;
    }
    mountSize = qelVeskArchiveGetMountBufferSizeSync(NULL, archive, NULL);
    mountBuffer = mountSize > 0 ? malloc((size_t)mountSize) : NULL;
    if (mountBuffer == NULL ||
        qelVeskArchiveMountSync(NULL, &archiveFH, archive, "/game/targets", mountBuffer, mountSize,
                                NULL) != QEL_VESK_OK) {
        fprintf(stderr, "demo-together: could not mount %s\n", archive);
        return 1;
    }
    printf("mounted %s at /game/targets (%lld-byte mount buffer)\n", archive, (long long)mountSize);

    if (!readPicture("/game/targets/picture.pgm", pictureFile, &width, &height, &picture) ||
        qelVeskFHOpenSync(NULL, &modelFH, "/game/targets/target.model", NULL) != QEL_VESK_OK) {
        fprintf(stderr, "demo-together: the archive lacks its picture or model\n");
        return 1;
    }
    reader.context = &modelFH;
    reader.read = readMember;
    if (tarvoInitialize(NULL) != 0 || tarvoTrackerSetCameraConfig(&camera) != 0) {
        fprintf(stderr, "demo-together: could not start libQelTarvo\n");
        return 1;
    }
    loaded = tarvoLoadTarget(&target, &reader);
    qelVeskFHCloseSync(NULL, modelFH);
    if (loaded != 0 || tarvoTrackerAddTarget(target) != 0 || tarvoTrackerStart(1) != 0) {
        fprintf(stderr, "demo-together: could not track the streamed target (0x%08X)\n",
                (unsigned)loaded);
        return 1;
    }
    printf("streamed /game/targets/target.model into the tracker; %dx%d picture\n", width, height);

    printf("frame  status  found camera centre          true camera centre\n");
    for (i = 0; i < FRAMES; ++i) {
        const TarvoFrame f = {0, 0, 0, (uint64_t)(i + 1), frame};
        const Camera cam = aimAt(0.012 * i - 0.06, 0.008 * i - 0.04, 1.2 + 0.01 * i, 1.5 * i);
        render(&cam, picture, width, height, frame);
        tarvoTrackerProcessFrame(&f);
        tarvoTrackerGetResult(&r, target);
        printf("%5d  %-6s  (%6.3f, %6.3f, %6.3f)   (%6.3f, %6.3f, %6.3f)\n", i + 1,
               r.status == TARVO_TRACKING_STATUS_FOUND ? "found" : "-", r.position[0],
               r.position[1], r.position[2], cam.c[0], cam.c[1], cam.c[2]);
        found += r.status == TARVO_TRACKING_STATUS_FOUND;
    }
    printf("found in %d of %d frames\n", found, FRAMES);

    tarvoTrackerStop();
    tarvoTrackerRemoveTarget(target);
    tarvoUnloadTarget(target);
    tarvoTerminate();
    qelVeskArchiveUnmountSync(NULL, archiveFH);
    qelVeskIOFilterRemove(0);
    qelVeskTerminate();
    free(mountBuffer);
    return found > FRAMES / 2 ? 0 : 1;
}
