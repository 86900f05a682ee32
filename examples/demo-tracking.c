/*
 * libQelTarvo: build a target from a picture, move a camera around it, track it frame by frame
 * and print each found pose beside the true one. The last frame is written as a PNG next to this
 * program with the found outline drawn on it.
 *
 * The frames are rendered here with a plain pinhole camera; the pose is the camera's centre in
 * the target's frame (units of the target's width) and its orientation there.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qel/tarvo.h>

/* Both sizes are even, so the integer halves PW / 2, PH / 2, FW / 2 and FH / 2 used below are
   exact centres. */
enum { PW = 400, PH = 300, FW = 640, FH = 480, FRAMES = 30 };
/* Focal length in pixels. The renderer, project() and the field of view given to the tracker must
   all use it, or the found poses would be scaled wrongly against the true ones. */
static const double kFocal = 500.0;

/* A target point X lands at R * X + t in camera axes (x right, y down, z forward). R is a
   rotation, so its transpose is its inverse and the camera's centre in the target's frame is -(R
   transposed) * t. */
typedef struct Pose {
    double R[3][3]; /* target to camera */
    double t[3];    /* target origin in camera coordinates */
} Pose;

static unsigned rngState = 12345u;
/* A linear congruential generator that relies on unsigned wrap-around. It drops the low 8 bits,
   which repeat soonest, and scales the next 24 to [0, 1). The seed is fixed, so repeated runs draw
   the same picture. */
static double uniform(void) {
    rngState = rngState * 1103515245u + 12345u;
    return (double)((rngState >> 8) & 0xFFFFFF) / 16777216.0;
}

/* Overlapping discs and boxes of every size. */
static void makePicture(unsigned char* p) {
    int i, x, y;
    memset(p, 128, PW * PH);
    for (i = 0; i < 400; ++i) {
        /* The product of two uniform numbers favours small values, so small shapes outnumber large
           ones; s stays from 2 to just under 92. */
        const double s = 2.0 + 90.0 * uniform() * uniform(), cx = uniform() * PW,
                     cy = uniform() * PH;
        const unsigned char grey = (unsigned char)(uniform() * 255.0);
        const int box = uniform() < 0.5;
        for (y = 0; y < PH; ++y) {
            for (x = 0; x < PW; ++x) {
                const double dx = x - cx, dy = y - cy;
                const int inside =
                    box ? fabs(dx) < s && fabs(dy) < 0.6 * s : dx * dx + dy * dy < s * s;
                /* Later shapes paint over earlier ones, which leaves partly hidden outlines and
                   many corners. */
                if (inside) p[y * PW + x] = grey;
            }
        }
    }
}

/* The output must not be the same array as an input, since each cell is cleared and summed while a
   and b are still being read. */
static void multiply(double out[3][3], double a[3][3], double b[3][3]) {
    int i, j, k;
    for (i = 0; i < 3; ++i)
        for (j = 0; j < 3; ++j) {
            out[i][j] = 0;
            for (k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
        }
}

/* Angles are in degrees. With all angles and dx at 0 and distance 1.3, the camera's centre comes
   out as (0, 0, 1.3), straight in front of the picture. */
static Pose lookAt(double distance, double roll, double tiltX, double tiltY, double dx) {
    const double d = 3.14159265358979 / 180.0;
    const double cr = cos(roll * d), sr = sin(roll * d), cx = cos(tiltX * d), sx = sin(tiltX * d),
                 cy = cos(tiltY * d), sy = sin(tiltY * d);
    /* Half a turn about x: the target's y points up and its z towards the viewer, while the
       camera's y points down and its z away. */
    double frontal[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    double rz[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    double rx[3][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double ry[3][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    double a[3][3], b[3][3];
    Pose pose;
    rz[0][0] = cr;
    rz[0][1] = -sr;
    rz[1][0] = sr;
    rz[1][1] = cr;
    rx[1][1] = cx;
    rx[1][2] = -sx;
    rx[2][1] = sx;
    rx[2][2] = cx;
    ry[0][0] = cy;
    ry[0][2] = sy;
    ry[2][0] = -sy;
    ry[2][2] = cy;
    /* The product is frontal * ry * rx * rz, so the roll acts first, within the picture's plane,
       and the tilts follow. Another order would give a different pose for the same angles. */
    multiply(a, rx, rz);
    multiply(b, ry, a);
    multiply(pose.R, frontal, b);
    pose.t[0] = dx;
    pose.t[1] = 0;
    pose.t[2] = distance;
    return pose;
}

/* Frame pixel of picture pixel (x, y): plane point ((x - W/2)/W, (H/2 - y)/W, 0). */
static void project(const Pose* p, double x, double y, double out[2]) {
    /* The plane has z = 0, so the third column of R drops out. Corner (0, 0) becomes (-0.5,
       0.375); seen frontally from 1.3 it lands near pixel (127.7, 95.8). The point must lie in
       front of the camera, as c2 is the divisor. */
    const double X = (x - PW / 2) / PW, Y = (PH / 2 - y) / PW;
    const double c0 = p->R[0][0] * X + p->R[0][1] * Y + p->t[0];
    const double c1 = p->R[1][0] * X + p->R[1][1] * Y + p->t[1];
    const double c2 = p->R[2][0] * X + p->R[2][1] * Y + p->t[2];
    out[0] = kFocal * c0 / c2 + FW / 2;
    out[1] = kFocal * c1 / c2 + FH / 2;
}

/* Renders by intersecting each pixel's ray with the target plane. */
static void render(const Pose* p, const unsigned char* picture, unsigned char* frame) {
    int u, v;
    for (v = 0; v < FH; ++v) {
        for (u = 0; u < FW; ++u) {
            const double ray[3] = {(u - FW / 2) / kFocal, (v - FH / 2) / kFocal, 1.0};
            double o[3], dir[3], s, X, Y, x, y;
            int i;
            for (i = 0; i < 3; ++i) {
                /* Multiplying by R transposed brings the camera's centre and the ray into the
                   target's frame, where the picture is simply the plane z = 0. */
                o[i] = -(p->R[0][i] * p->t[0] + p->R[1][i] * p->t[1] + p->R[2][i] * p->t[2]);
                dir[i] = p->R[0][i] * ray[0] + p->R[1][i] * ray[1] + p->R[2][i] * ray[2];
            }
            /* The ray's camera z is 1, so s is the depth of the hit; a negative s lies behind the
               camera and is rejected below. */
            s = -o[2] / dir[2];
            X = o[0] + s * dir[0];
            Y = o[1] + s * dir[1];
            x = X * PW + PW / 2;
            y = PH / 2 - Y * PW;
            /* Background between 64 and 95, which stays where the ray misses the picture. */
            frame[v * FW + u] = (unsigned char)(((u * 7 + v * 13) & 31) + 64);
            /* Stopping short of the last column and row keeps the right and lower neighbours read
               below inside the picture. */
            if (s > 0 && x >= 0 && y >= 0 && x < PW - 1 && y < PH - 1) {
                const int ix = (int)x, iy = (int)y;
                const double ax = x - ix, ay = y - iy;
                const unsigned char* q = picture + iy * PW + ix;
                frame[v * FW + u] =
                    (unsigned char)((1 - ax) * (1 - ay) * q[0] + ax * (1 - ay) * q[1] +
                                    (1 - ax) * ay * q[PW] + ax * ay * q[PW + 1] + 0.5);
            }
        }
    }
}

/* The pose a result reports, back in the camera's terms (default output maps). */
static Pose fromResult(const TarvoTrackingResult* r) {
    /* The result stores w first; the other three parts are reordered and one is negated to reach
       this program's axes. The matrix below is a rotation only for a unit quaternion. */
    const double w = r->orientation[0], x = r->orientation[3], y = r->orientation[2],
                 z = -r->orientation[1];
    Pose p;
    int i;
    p.R[0][0] = 1 - 2 * (y * y + z * z);
    p.R[0][1] = 2 * (x * y - w * z);
    p.R[0][2] = 2 * (x * z + w * y);
    p.R[1][0] = 2 * (x * y + w * z);
    p.R[1][1] = 1 - 2 * (x * x + z * z);
    p.R[1][2] = 2 * (y * z - w * x);
    p.R[2][0] = 2 * (x * z - w * y);
    p.R[2][1] = 2 * (y * z + w * x);
    p.R[2][2] = 1 - 2 * (x * x + y * y);
    for (i = 0; i < 3; ++i) {
        /* The inverse of the centre formula: from C = -(R transposed) * t follows t = -R * C. */
        p.t[i] =
            -(p.R[i][0] * r->position[0] + p.R[i][1] * r->position[1] + p.R[i][2] * r->position[2]);
    }
    return p;
}

static void drawLine(unsigned char* f, const double a[2], const double b[2]) {
    int i;
    /* The 401 samples leave no gap while the line spans at most 400 pixels on either axis. Samples
       outside the frame are skipped one by one, so an outline may run off the edge. */
    for (i = 0; i <= 400; ++i) {
        const double s = i / 400.0;
        const int x = (int)(a[0] + s * (b[0] - a[0])), y = (int)(a[1] + s * (b[1] - a[1]));
        if (x >= 0 && y >= 0 && x < FW && y < FH) f[y * FW + x] = 255;
    }
}

static unsigned long crcTable[256];
/* Keeps a running CRC without the usual inversions, so a caller can feed several pieces; chunk()
   starts it at all ones and inverts at the end. crcTable must be filled first, which writePng()
   does. */
static unsigned long crc(const unsigned char* p, size_t n, unsigned long c) {
    size_t i;
    for (i = 0; i < n; ++i) c = crcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}
/* PNG stores its integers with the highest byte first, whatever the machine's own order. */
static void put32(FILE* f, unsigned long v) {
    const unsigned char b[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16),
                                (unsigned char)(v >> 8), (unsigned char)v};
    fwrite(b, 1, 4, f);
}
/* The length counts the data alone, while the CRC covers type and data. With n = 0 the data
   pointer is never read, so IEND can pass NULL. */
static void chunk(FILE* f, const char* type, const unsigned char* data, size_t n) {
    unsigned long c = crc((const unsigned char*)type, 4, 0xFFFFFFFFul);
    put32(f, (unsigned long)n);
    fwrite(type, 1, 4, f);
    if (n > 0) fwrite(data, 1, n, f);
    put32(f, crc(data, n, c) ^ 0xFFFFFFFFul);
}

/* An 8-bit grey PNG with stored (uncompressed) deflate blocks, one per row. */
static int writePng(const char* path, const unsigned char* pixels) {
    /* Each row takes a filter byte, 640 pixels and a 5-byte block header; the zlib header adds 2
       bytes and the checksum 4, so 2 + 480 * 646 + 4 = 310086 bytes. */
    const size_t row = FW + 1, idat = 2 + FH * (5 + row) + 4;
    unsigned char* z = (unsigned char*)malloc(idat);
    unsigned char ihdr[13] = {0, 0, FW >> 8, FW & 0xFF, 0, 0, FH >> 8, FH & 0xFF, 8, 0, 0, 0, 0};
    unsigned long a = 1, b = 0, c;
    size_t k = 0, y, x;
    FILE* f;
    int n;
    if (z == NULL) return 0;
    for (n = 0; n < 256; ++n) {
        int j;
        for (c = (unsigned long)n, j = 0; j < 8; ++j) c = c & 1 ? 0xEDB88320ul ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
    z[k++] = 0x78;
    z[k++] = 0x01;
    for (y = 0; y < FH; ++y) {
        /* Only the last block carries the final flag. The block's length follows, low byte first,
           then its complement: 641 gives 81 02 7E FD in hex. */
        z[k++] = y + 1 == FH ? 1 : 0;
        z[k++] = row & 0xFF;
        z[k++] = row >> 8;
        z[k++] = ~row & 0xFF;
        z[k++] = (~row >> 8) & 0xFF;
        z[k++] = 0;
        /* Adler-32 covers the filter byte too: a zero leaves a unchanged but still adds a to b. */
        a = (a + 0) % 65521;
        b = (b + a) % 65521;
        for (x = 0; x < FW; ++x) {
            z[k++] = pixels[y * FW + x];
            a = (a + pixels[y * FW + x]) % 65521;
            b = (b + a) % 65521;
        }
    }
    z[k++] = (unsigned char)(b >> 8);
    z[k++] = (unsigned char)b;
    z[k++] = (unsigned char)(a >> 8);
    z[k++] = (unsigned char)a;
    f = fopen(path, "wb");
    if (f != NULL) {
        fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
        chunk(f, "IHDR", ihdr, 13);
        chunk(f, "IDAT", z, k);
        chunk(f, "IEND", NULL, 0);
    }
    free(z);
    return f != NULL && fclose(f) == 0;
}

int main(int argc, char** argv) {
    static unsigned char picture[PW * PH], frame[FW * FH];
    /* The tracker gets the vertical field of view in radians, 2 * atan(240 / 500), about 0.895,
       which matches kFocal. */
    const TarvoCameraConfig camera = {FW, FH, (float)(2.0 * atan(FH / 2 / kFocal)), 0, NULL};
    uint32_t target = 0;
    int i, found = 0;
    char path[1024];
    Pose truth, seen;
    TarvoTrackingResult r;

    makePicture(picture);
    /* The conditions run left to right and stop at the first failure, so the target exists before
       it is added and the tracker starts last. */
    if (tarvoInitialize(NULL) != 0 || tarvoTrackerSetCameraConfig(&camera) != 0 ||
        tarvoCreateTargetFromImage(&target, picture, PW, PH, 0, 0, PW, PH, 1.0f) != 0 ||
        tarvoTrackerAddTarget(target) != 0 || tarvoTrackerStart(1) != 0) {
        fprintf(stderr, "demo-tracking: could not set the tracker up\n");
        return 1;
    }
    printf("frame  status  found camera centre          true camera centre\n");
    for (i = 0; i < FRAMES; ++i) {
        /* Timestamps rise by one from 1, so no two frames share one. */
        const TarvoFrame f = {0, 0, 0, (uint64_t)(i + 1), frame};
        double C[3];
        int k;
        /* Distance, roll, both tilts and sideways shift all grow together; the last frame has
           distance 1.59, roll 87, tilts 43.5 and -29 degrees. */
        truth = lookAt(1.3 + 0.01 * i, 3.0 * i, 1.5 * i, -1.0 * i, 0.004 * i);
        render(&truth, picture, frame);
        tarvoTrackerProcessFrame(&f);
        tarvoTrackerGetResult(&r, target);
        for (k = 0; k < 3; ++k) {
            C[k] = -(truth.R[0][k] * truth.t[0] + truth.R[1][k] * truth.t[1] +
                     truth.R[2][k] * truth.t[2]);
        }
        printf("%5d  %-6s  (%6.3f, %6.3f, %6.3f)   (%6.3f, %6.3f, %6.3f)\n", i + 1,
               r.status == TARVO_TRACKING_STATUS_FOUND ? "found" : "-", r.position[0],
               r.position[1], r.position[2], C[0], C[1], C[2]);
        found += r.status == TARVO_TRACKING_STATUS_FOUND;
    }
    /* After the loop r and frame both belong to the last frame, so the outline is drawn over the
       picture it was found in. */
    if (r.status == TARVO_TRACKING_STATUS_FOUND) {
        /* The corners go round the picture in order, so joining each to the next, and the last to
           the first, draws its four edges. */
        const double corners[4][2] = {{0, 0}, {PW, 0}, {PW, PH}, {0, PH}};
        double p[4][2];
        seen = fromResult(&r);
        for (i = 0; i < 4; ++i) project(&seen, corners[i][0], corners[i][1], p[i]);
        for (i = 0; i < 4; ++i) drawLine(frame, p[i], p[(i + 1) % 4]);
    }
    snprintf(path, sizeof(path), "%s.png", argc > 0 ? argv[0] : "demo-tracking");
    if (writePng(path, frame)) printf("last frame with the found outline: %s\n", path);
    printf("found in %d of %d frames\n", found, FRAMES);
    tarvoTrackerStop();
    tarvoTrackerRemoveTarget(target);
    tarvoUnloadTarget(target);
    tarvoTerminate();
    /* Success needs more than half the frames, at least 16 of 30. */
    return found > FRAMES / 2 ? 0 : 1;
}
