/*
 * libQelTarvo: recognise several pictures in one camera frame.
 *
 * Loads a dictionary of twelve pictures, composes a 1280 x 800 frame showing three of them,
 * recognises it, prints what was found and writes the frame with the found outlines drawn.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qel/tarvo.h>

#ifndef QEL_DEMO_DATA
#define QEL_DEMO_DATA "."
#endif

enum { kWidth = 1280, kHeight = 800 };

typedef struct Picture {
    int width;
    int height;
    unsigned char* pixels;
} Picture;

/* The reader callback hands back fread's count, which falls below the request at end of file or on
   an error. */
static uint64_t readFile(void* context, void* buffer, uint64_t bytes) {
    return (uint64_t)fread(buffer, 1, (size_t)bytes, (FILE*)context);
}

/* Returns 1 with a malloc'd pixel block that the caller must free, or 0 with pixels set to NULL.
   Only binary PGM with a maximum value of 255 is accepted, so each pixel is one byte. */
static int readPgm(const char* path, Picture* p) {
    FILE* f = fopen(path, "rb");
    int maxValue = 0, ok = 0;
    /* Set before any exit, so that the free on the failure path is valid even when the header was
       rejected and nothing was allocated. */
    p->pixels = NULL;
    if (f == NULL) return 0;
    if (fscanf(f, "P5 %d %d %d", &p->width, &p->height, &maxValue) == 3 && maxValue == 255 &&
        p->width > 0 && p->height > 0 && fgetc(f) != EOF) {
        const size_t bytes = (size_t)p->width * (size_t)p->height;
        p->pixels = (unsigned char*)malloc(bytes);
        ok = p->pixels != NULL && fread(p->pixels, 1, bytes, f) == bytes;
    }
    fclose(f);
    if (!ok) {
        free(p->pixels);
        p->pixels = NULL;
    }
    return ok;
}

/* Pastes the picture scaled by `scale` with its top left corner at (x, y). */
static void paste(unsigned char* frame, const Picture* p, int x, int y, float scale) {
    int u, v;
    for (v = 0; v < (int)(p->height * scale); ++v) {
        for (u = 0; u < (int)(p->width * scale); ++u) {
            const int fx = x + u, fy = y + v;
            if (fx < 0 || fy < 0 || fx >= kWidth || fy >= kHeight) continue;
            /* Dividing by the scale maps each frame pixel back to its nearest lower source pixel,
               so enlarging leaves no holes. At scale 1.2, u = 0 and u = 1 both read column 0 (1 /
               1.2 = 0.83), and u = 2 reads column 1. */
            frame[fy * kWidth + fx] = p->pixels[(int)(v / scale) * p->width + (int)(u / scale)];
        }
    }
}

static float absolute(float v) {
    return v < 0.0f ? -v : v;
}

static void drawLine(unsigned char* frame, float x0, float y0, float x1, float y1) {
    const float dx = absolute(x1 - x0), dy = absolute(y1 - y0);
    /* Steps exceed the longer extent, so neighbouring points lie less than a pixel apart and the
       line has no gaps. From (0, 0) to (10, 4) there are 11 steps of 0.91 in x. The added 1 also
       prevents a division by zero when both ends coincide. */
    const int steps = 1 + (int)(dx > dy ? dx : dy);
    int k;
    for (k = 0; k <= steps; ++k) {
        const float x = x0 + (x1 - x0) * (float)k / (float)steps;
        const float y = y0 + (y1 - y0) * (float)k / (float)steps;
        /* The test is made on the floats because a cast truncates towards zero: -0.5 would become
           column 0 and pass as inside. */
        if (x >= 0.0f && y >= 0.0f && x < (float)kWidth && y < (float)kHeight) {
            frame[(int)y * kWidth + (int)x] = 255;
        }
    }
}

/* Negative means failure; zero and positive values pass, which lets main hand over a count of
   found pictures as well as a plain status. */
static int check(int32_t status, const char* what) {
    if (status < 0) printf("%s failed: 0x%08X\n", what, (unsigned)status);
    return status >= 0;
}

int main(void) {
    static unsigned char frame[kWidth * kHeight];
    static const int shown[3] = {0, 4, 9};
    /* Entry i of shown, at and scales describes one pasted picture: its number, top left corner
       and size factor. */
    static const int at[3][2] = {{80, 120}, {520, 380}, {900, 90}};
    static const float scales[3] = {1.0f, 1.2f, 0.8f};
    TarvoRecognitionResult results[10];
    TarvoReader reader;
    char path[1024];
    uint32_t dictionary = 0;
    FILE* file;
    int i, k, found = 0, ok = 1;

    memset(frame, 128, sizeof frame);
    for (i = 0; i < 3; ++i) {
        Picture p;
        snprintf(path, sizeof path, "%s/picture-%02d.pgm", QEL_DEMO_DATA, shown[i]);
        if (!readPgm(path, &p)) {
            printf("cannot read %s\n", path);
            return 1;
        }
        paste(frame, &p, at[i][0], at[i][1], scales[i]);
        free(p.pixels);
    }

    if (!check(tarvoInitialize(NULL), "tarvoInitialize")) return 1;
    snprintf(path, sizeof path, "%s/dictionary.bin", QEL_DEMO_DATA);
    file = fopen(path, "rb");
    if (file == NULL) {
        printf("cannot open %s\n", path);
        tarvoTerminate();
        return 1;
    }
    reader.context = file;
    reader.read = readFile;
    ok = check(tarvoLoadRecognitionDictionary(&dictionary, &reader), "loading the dictionary");
    fclose(file);
    /* Each step runs only if the one before succeeded, and a failure falls through to the shared
       shutdown at the end instead of returning. */
    ok = ok && check(tarvoRecognizerAddDictionary(dictionary), "attaching it");
    ok = ok && check(tarvoRecognizerStart(), "starting the recognizer");
    if (ok) {
        found = tarvoRecognizerProcessFrame(frame, NULL);
        ok = check(found, "recognising the frame");
    }
    if (ok) {
        const int n = tarvoRecognizerGetResults(results, 10);
        printf("pictures %d, %d and %d shown; %d found\n", shown[0], shown[1], shown[2], found);
        for (i = 0; i < n; ++i) {
            const TarvoCorner* c = results[i].corners;
            printf(
                "  picture %u, score %.0f, corners (%.0f, %.0f) (%.0f, %.0f) (%.0f, %.0f) "
                "(%.0f, %.0f)\n",
                (unsigned)results[i].targetIndex, (double)results[i].score, (double)c[0].x,
                (double)c[0].y, (double)c[1].x, (double)c[1].y, (double)c[2].x, (double)c[2].y,
                (double)c[3].x, (double)c[3].y);
            for (k = 0; k < 4; ++k) {
                /* The modulo closes the outline, joining corner 3 back to corner 0. Drawing
                   overwrites the frame, so it has to come after recognition. */
                drawLine(frame, c[k].x, c[k].y, c[(k + 1) % 4].x, c[(k + 1) % 4].y);
            }
        }
        snprintf(path, sizeof path, "%s/recognised.pgm", QEL_DEMO_DATA);
        file = fopen(path, "wb");
        if (file != NULL) {
            fprintf(file, "P5\n%d %d\n255\n", kWidth, kHeight);
            fwrite(frame, 1, sizeof frame, file);
            fclose(file);
            printf("outlines drawn into %s\n", path);
        }
        ok = found == 3;
    }
    /* Reached on success and failure alike once the dictionary file was opened; the order undoes
       the setup in reverse, and only the final terminate affects the exit code. */
    tarvoRecognizerStop();
    tarvoRecognizerRemoveDictionary(dictionary);
    tarvoUnloadRecognitionDictionary(dictionary);
    if (!check(tarvoTerminate(), "tarvoTerminate")) return 1;
    return ok ? 0 : 1;
}
