/*
 * libQelTarvo: finds, recognises and tracks flat pictures in grey camera frames.
 *
 * Plain C99 interface. Every function returns a signed 32-bit result: 0 or a count on success,
 * a negative TARVO_ERROR_ code on failure. The errors listed with a call are those its checks
 * give, in the order they run; every call but tarvoInitialize gives TARVO_ERROR_NOT_INITIALIZED
 * first while the library is not initialised, and a call that allocates gives
 * TARVO_ERROR_OUT_OF_MEMORY when the allocator refuses (a dictionary load mostly answers
 * TARVO_ERROR_INVALID_DATA instead, see there), and leaks nothing.
 * Output records are cleared (or set to their "none" values) before the checks that can fail
 * after them. Nothing throws across this interface.
 *
 * Records are little-endian with natural alignment; reserved fields are written as 0 by the
 * library and ignored on input, except where a record says they must be 0.
 *
 * Threads. tarvoInitialize and tarvoTerminate take no lock and must not run concurrently with
 * each other or with any other call. Every other function may be called from any thread:
 * - target and dictionary loads and builds run without a lock, so several run at once, also
 *   beside tracking and recognition; only their registration serialises;
 * - all tracker calls, of every tracker, serialise on one lock, which frame processing and
 *   jobs give up while they work (see Trackers);
 * - recognizer calls serialise on the recognizer's own lock (see The recognizer).
 * The library starts no thread: all work runs on the thread that calls.
 *
 * Ownership. Pointers passed in are read only during the call: frames and images are copied,
 * readers are called only before the load returns, and no caller pointer is kept. Targets and
 * dictionaries belong to the library from their load until the application unloads them;
 * tarvoTerminate never unloads them.
 */
#ifndef QEL_TARVO_H
#define QEL_TARVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARVO_API __attribute__((visibility("default")))

/* ---- Error codes and status values ------------------------------------------------------ */

/*
 * Each code is the 32-bit pattern 0x808C00nn read as a signed value, so every failure is a
 * negative result. 0x808C000D is never returned.
 */
#define TARVO_ERROR_NOT_INITIALIZED ((int32_t)-0x7F740000)     /* 0x808C0000 */
#define TARVO_ERROR_ALREADY_INITIALIZED ((int32_t)-0x7F73FFFF) /* 0x808C0001 */
#define TARVO_ERROR_OUT_OF_MEMORY ((int32_t)-0x7F73FFFE)       /* 0x808C0002 */
#define TARVO_ERROR_RUNNING ((int32_t)-0x7F73FFFD)             /* 0x808C0003 */
#define TARVO_ERROR_RESOURCES_LEFT ((int32_t)-0x7F73FFFC)      /* 0x808C0004 */
#define TARVO_ERROR_INVALID_ARGUMENT ((int32_t)-0x7F73FFFB)    /* 0x808C0005 */
#define TARVO_ERROR_NULL_POINTER ((int32_t)-0x7F73FFFA)        /* 0x808C0006 */
#define TARVO_ERROR_IN_USE ((int32_t)-0x7F73FFF9)              /* 0x808C0007 */
#define TARVO_ERROR_NOT_ATTACHED ((int32_t)-0x7F73FFF8)        /* 0x808C0008 */
#define TARVO_ERROR_ALREADY_STARTED ((int32_t)-0x7F73FFF7)     /* 0x808C0009 */
#define TARVO_ERROR_NOT_STARTED ((int32_t)-0x7F73FFF6)         /* 0x808C000A */
#define TARVO_ERROR_NO_JOB ((int32_t)-0x7F73FFF5)              /* 0x808C000B */
#define TARVO_ERROR_INVALID_DATA ((int32_t)-0x7F73FFF4)        /* 0x808C000C */
#define TARVO_ERROR_BUSY ((int32_t)-0x7F73FFF2)                /* 0x808C000E */
#define TARVO_ERROR_NO_DICTIONARY ((int32_t)-0x7F73FFF1)       /* 0x808C000F */
#define TARVO_ERROR_LIMIT ((int32_t)-0x7F73FFF0)               /* 0x808C0010 */
#define TARVO_ERROR_TARGET_BUILD_FAILED ((int32_t)-0x7F73FFEF) /* 0x808C0011 */

/* Status of a TarvoTrackingResult. */
#define TARVO_TRACKING_STATUS_NONE 0      /* target attached, no result yet */
#define TARVO_TRACKING_STATUS_NOT_FOUND 1 /* looked for and not found, or lost */
#define TARVO_TRACKING_STATUS_FOUND 2     /* pose valid, also while it holds the previous pose */

/* ---- Records ---------------------------------------------------------------------------- */

/*
 * The application's memory hooks, given to tarvoInitialize. Every object and array of the
 * library is allocated with alloc(context, size) and returned with free(context, ptr), on the
 * thread of the call that needs it. alloc returns null on failure. Both may be called from
 * several threads at once, and while the library holds its own locks: they must not call the
 * library. The library assumes no alignment beyond what a C allocator gives for pointers and
 * doubles.
 */
typedef struct TarvoAllocator {
    void* context; /* passed back unchanged; may be null */
    void* (*alloc)(void* context, uint64_t size);
    void (*free)(void* context, void* ptr);
} TarvoAllocator;

/*
 * Source of target model or dictionary data. read delivers up to `bytes` bytes into buffer and
 * returns how many it delivered; a delivery shorter than asked counts as an error. It is
 * called only on the loading thread and only before the load returns. A reader without read
 * is refused.
 */
typedef struct TarvoReader {
    void* context;
    uint64_t (*read)(void* context, void* buffer, uint64_t bytes);
} TarvoReader;

/*
 * A camera frame: width x height 8-bit grey pixels, rows packed, of the tracker's camera size.
 * Only timestamp and image are read; the pixels are copied before the call returns.
 */
typedef struct TarvoFrame {
    uint32_t reserved0;
    uint32_t reserved1;
    uint64_t reserved2;
    /* Any time base of the caller. Frames with equal stamps count as the same frame. */
    uint64_t timestamp;
    const uint8_t* image;
} TarvoFrame;

/*
 * A tracker's camera. width and height are non-zero multiples of 16, width at least 160 and
 * height at least 120 (so the smallest camera is 160 x 128), width x height below 2^31.
 * verticalFov is in radians; one whose focal length 0.5 height / tan(0.5 verticalFov) is not
 * finite and positive is refused (take 0 < verticalFov < pi). reserved must be 0 and
 * intrinsics must be null. Every tracker starts with 1280 x 800 and a verticalFov of 0.904211.
 */
typedef struct TarvoCameraConfig {
    uint32_t width;
    uint32_t height;
    float verticalFov;
    uint32_t reserved;
    const float* intrinsics;
} TarvoCameraConfig;

/*
 * One target's tracking result: status, the pose (see "Pose of a found target" under Trackers;
 * meaningful only with TARVO_TRACKING_STATUS_FOUND) and the target's id. targetId is
 * 0xFFFFFFFF when the record holds no target.
 */
typedef struct TarvoTrackingResult {
    uint32_t status; /* TARVO_TRACKING_STATUS_ */
    uint32_t reserved0;
    float position[3];
    uint32_t reserved1;
    float orientation[4];
    uint32_t targetId;
    uint32_t reserved2;
} TarvoTrackingResult;

/* A corner of a recognised target, in frame pixels. */
typedef struct TarvoCorner {
    float x;
    float y;
    float reserved[2];
} TarvoCorner;

/* One recognised target instance. */
typedef struct TarvoRecognitionResult {
    uint32_t dictionaryId;
    uint32_t targetIndex; /* index of the target inside its dictionary */
    uint64_t reserved;
    uint32_t found; /* 0 or 1 */
    float score;    /* matches that agree on the target's homography; 0 when not found */
    TarvoCorner corners[4];
} TarvoRecognitionResult;

typedef struct TarvoDictionaryInfo {
    uint32_t targetCount;
    uint32_t reserved;
} TarvoDictionaryInfo;

/* ---- Library start and stop ------------------------------------------------------------- */

/*
 * Starts the library: installs the allocator given (or hooks over the C library's malloc and
 * free when it is null), then makes the engine, the tracker module with its default tracker and
 * the recognizer module with its recognizer. The record is copied; the hooks must stay callable
 * until tarvoTerminate returns 0.
 * Errors: TARVO_ERROR_ALREADY_INITIALIZED (nothing changes); TARVO_ERROR_INVALID_ARGUMENT when
 * the record lacks alloc or free (nothing changes); TARVO_ERROR_OUT_OF_MEMORY. A failed start
 * leaves the library uninitialised with every block it took given back.
 */
TARVO_API int32_t tarvoInitialize(const TarvoAllocator* allocator);

/*
 * Stops the library: destroys the recognizer module, then the tracker module, then, when no
 * target or dictionary is left loaded, the engine, and puts the default hooks back. Everything
 * must be stopped, extra trackers destroyed and every target and dictionary detached and
 * unloaded first; the library never unloads them itself.
 * Errors: TARVO_ERROR_NOT_INITIALIZED; TARVO_ERROR_BUSY or TARVO_ERROR_RUNNING while the
 * recognizer or the default tracker works or is started; TARVO_ERROR_RESOURCES_LEFT while
 * dictionaries or targets are attached, other trackers exist, or targets or dictionaries are
 * loaded. A refusal is not undone: modules destroyed before it stay destroyed, so their calls
 * give TARVO_ERROR_NOT_INITIALIZED and tarvoInitialize gives TARVO_ERROR_ALREADY_INITIALIZED;
 * unloading what is left and calling tarvoTerminate again completes the stop.
 */
TARVO_API int32_t tarvoTerminate(void);

/* ---- Targets ---------------------------------------------------------------------------- */

/*
 * A target is named by the id these functions write to *outId (0xFFFFFFFF until they succeed).
 * Loading and building take no lock, so several may run at once; a target is only read
 * afterwards, by every tracker it is attached to.
 */

/*
 * Loads a target model from data that reader delivers (the model file of the offline builder).
 * Errors: TARVO_ERROR_NULL_POINTER for a null outId, reader or read function;
 * TARVO_ERROR_INVALID_DATA when the data is short, damaged or outside the format's limits;
 * TARVO_ERROR_OUT_OF_MEMORY.
 */
TARVO_API int32_t tarvoLoadTarget(uint32_t* outId, const TarvoReader* reader);

/*
 * Builds a target from the width x height region at (x, y) of an 8-bit grey image of
 * imageWidth x imageHeight packed pixels. The region's sides are 160 to 2560 pixels and it must
 * lie inside the image; physicalWidth, 0.001 to 1000, is the target's width in the unit that
 * poses are reported in. The image is not kept.
 * Errors: TARVO_ERROR_INVALID_ARGUMENT for a side outside 160..2560 (*outId untouched);
 * TARVO_ERROR_NULL_POINTER for a null outId or image; TARVO_ERROR_INVALID_ARGUMENT for a
 * region outside the image or a physicalWidth outside 0.001..1000 (NaN included);
 * TARVO_ERROR_TARGET_BUILD_FAILED when the region has too little detail or it is bunched in
 * one part of the region; TARVO_ERROR_OUT_OF_MEMORY.
 */
TARVO_API int32_t tarvoCreateTargetFromImage(uint32_t* outId, const uint8_t* image,
                                             uint32_t imageWidth, uint32_t imageHeight, int32_t x,
                                             int32_t y, int32_t width, int32_t height,
                                             float physicalWidth);

/*
 * Unloads a target and frees it. Errors: TARVO_ERROR_INVALID_ARGUMENT for an id that names no
 * target; TARVO_ERROR_BUSY while a tracking job holds it; TARVO_ERROR_IN_USE while it is
 * attached to a tracker.
 */
TARVO_API int32_t tarvoUnloadTarget(uint32_t id);

/*
 * size = {width, height} of the target in its physical unit (both 0 first).
 * Errors: TARVO_ERROR_NULL_POINTER; TARVO_ERROR_INVALID_ARGUMENT for an id that names no target.
 */
TARVO_API int32_t tarvoGetTargetSize(uint32_t id, float size[2]);

/* ---- Trackers --------------------------------------------------------------------------- */

/*
 * A tracker follows the targets attached to it in the frames it is fed. The default tracker
 * exists while the library is initialised; up to 15 more are made by tarvoTrackerCreate and
 * named by id in the tarvoTrackerInstance functions, which otherwise behave as their default
 * twins (an id that names no tracker gives TARVO_ERROR_INVALID_ARGUMENT).
 *
 * Limits. A started tracker holds four frame buffers of its camera's size with their
 * pyramids, and tracks up to maxTargets (0 to 100) targets at once; more may be attached. Each
 * frame runs at most one detection, for one target not yet found, so N such targets need at
 * least N frames to be found; a detection may need several frames to succeed. With maxTargets
 * 0 nothing is looked for. Results are read 100 at most per call.
 *
 * Threads. Every tracker call, of every tracker, runs under one lock. Processing a frame gives
 * it up while the frame is copied and while each job runs; meanwhile ProcessImage,
 * ProcessFrame, Stop, Reset, SetFullResolutionDetection and tarvoTrackerDestroy of that tracker
 * return TARVO_ERROR_BUSY, and calls on other trackers go ahead. Feed a tracker's frames from
 * one thread at a time. Job mode spreads one tracker's work over threads: one thread submits
 * frames with tarvoTrackerSubmitFrame (which does not wait for running jobs) and any number of
 * threads call tarvoTrackerRunJob, each running one job.
 *
 * Pose of a found target (TarvoTrackingResult). position is the camera's centre in the target's
 * frame, in the physical unit of the target's width: origin at the target's centre, x to the
 * right of the target, y up it, z towards the viewer. orientation, read as (x, y, z, w), is the
 * camera's orientation in that frame, for a camera that looks along its own -z with its y up.
 * A camera looking straight at the target's centre from distance d is at (0, 0, d) with
 * orientation (0, 0, 0, 1) or its negation. In the terms of a camera that looks along +z with
 * y down, which projects a target point X to the pixel K (R X - R position): with R the
 * rotation of the unit quaternion (w, x, y, z), orientation[0..3] = {w, -z, y, x}. A target
 * that has just vanished is reported found with its last pose for up to five frames, then not
 * found.
 */

/* Starts a tracker for up to maxTargets (0 to 100) targets tracked at once.
 * TARVO_ERROR_ALREADY_STARTED; TARVO_ERROR_INVALID_ARGUMENT; TARVO_ERROR_OUT_OF_MEMORY. */
TARVO_API int32_t tarvoTrackerStart(uint32_t maxTargets);
/* Stops it and frees its frame buffers and jobs; attached targets stay attached.
 * TARVO_ERROR_NOT_STARTED; TARVO_ERROR_BUSY while jobs run. */
TARVO_API int32_t tarvoTrackerStop(void);
/* Attaches a loaded target, started or not. TARVO_ERROR_INVALID_ARGUMENT for an id that names
 * no target; TARVO_ERROR_IN_USE when attached already; TARVO_ERROR_OUT_OF_MEMORY, after which
 * the target may stay attached without being looked for. */
TARVO_API int32_t tarvoTrackerAddTarget(uint32_t targetId);
/* Detaches a target. TARVO_ERROR_INVALID_ARGUMENT for an id that names no target;
 * TARVO_ERROR_NOT_ATTACHED. */
TARVO_API int32_t tarvoTrackerRemoveTarget(uint32_t targetId);
/* Processes a frame of the camera's size stamped with the library's clock: every job is run
 * before it returns, and the results are published. Returns the number of targets found.
 * TARVO_ERROR_NULL_POINTER; TARVO_ERROR_NOT_STARTED; TARVO_ERROR_BUSY while jobs run. */
TARVO_API int32_t tarvoTrackerProcessImage(const uint8_t* image);
/* The same with the caller's frame record. A frame stamped as the last one adds nothing, and
 * one that finds all buffers in use is dropped; the jobs then run on the newest stored frame.
 * TARVO_ERROR_NULL_POINTER for a null frame; TARVO_ERROR_INVALID_ARGUMENT for a null image;
 * TARVO_ERROR_NOT_STARTED; TARVO_ERROR_BUSY while jobs run. */
TARVO_API int32_t tarvoTrackerProcessFrame(const TarvoFrame* frame);
/* Job mode: stores the frame and plans its jobs without running any, and publishes the results
 * of the jobs completed so far. Returns the number of targets found in them. Runs while other
 * threads run jobs. TARVO_ERROR_NULL_POINTER; TARVO_ERROR_INVALID_ARGUMENT;
 * TARVO_ERROR_NOT_STARTED. */
TARVO_API int32_t tarvoTrackerSubmitFrame(const TarvoFrame* frame);
/* Runs one planned job; may be called from several threads at once. 1 when another job is
 * queued, 0 after the last one. Publishes nothing: the next SubmitFrame or ProcessFrame does.
 * TARVO_ERROR_NOT_STARTED; TARVO_ERROR_NO_JOB when none is queued. */
TARVO_API int32_t tarvoTrackerRunJob(void);
/* Copies the published results of found targets, up to max and at most 100; returns the number
 * copied. TARVO_ERROR_NULL_POINTER; TARVO_ERROR_INVALID_ARGUMENT for a negative max;
 * TARVO_ERROR_NOT_STARTED. */
TARVO_API int32_t tarvoTrackerGetResults(TarvoTrackingResult* out, int32_t max);
/* The published result of one attached target (status NONE before its first result); out is
 * cleared first. TARVO_ERROR_NULL_POINTER; TARVO_ERROR_NOT_STARTED;
 * TARVO_ERROR_NOT_ATTACHED for a loaded target not attached here; TARVO_ERROR_INVALID_ARGUMENT
 * for an id that names no target. */
TARVO_API int32_t tarvoTrackerGetResult(TarvoTrackingResult* out, uint32_t targetId);
/* The same with the time stamp of the result's frame (0 first). Either out or time may be
 * null, not both. */
TARVO_API int32_t tarvoTrackerGetResultWithTime(TarvoTrackingResult* out, uint64_t* time,
                                                uint32_t targetId);
/* Forgets every result and queued job and looks for every target afresh.
 * TARVO_ERROR_NOT_STARTED; TARVO_ERROR_BUSY while jobs run. */
TARVO_API int32_t tarvoTrackerReset(void);
/* 1: detect target models on full-size frames; 0: on half-size frames (the default). Allowed
 * started or not. TARVO_ERROR_BUSY while jobs run; TARVO_ERROR_INVALID_ARGUMENT above 1. */
TARVO_API int32_t tarvoTrackerSetFullResolutionDetection(uint32_t on);
/* Sets the camera (see TarvoCameraConfig) of a stopped tracker. TARVO_ERROR_NULL_POINTER;
 * TARVO_ERROR_INVALID_ARGUMENT for non-null intrinsics; TARVO_ERROR_RUNNING while started;
 * TARVO_ERROR_INVALID_ARGUMENT for a size or field of view outside the rules. */
TARVO_API int32_t tarvoTrackerSetCameraConfig(const TarvoCameraConfig* config);
/* *outId = the default tracker's id (0 first). Takes no lock. TARVO_ERROR_NULL_POINTER. */
TARVO_API int32_t tarvoTrackerGetDefaultId(uint32_t* outId);
/* Makes a tracker with the default camera; *outId = its id (0 first).
 * TARVO_ERROR_NULL_POINTER; TARVO_ERROR_LIMIT beyond 16 trackers; TARVO_ERROR_OUT_OF_MEMORY. */
TARVO_API int32_t tarvoTrackerCreate(uint32_t* outId);
/* Destroys a tracker made by tarvoTrackerCreate, which must be idle, stopped and without
 * targets. TARVO_ERROR_INVALID_ARGUMENT for any other id, the default tracker's included;
 * TARVO_ERROR_BUSY; TARVO_ERROR_RUNNING; TARVO_ERROR_RESOURCES_LEFT. */
TARVO_API int32_t tarvoTrackerDestroy(uint32_t id);

/* The calls above for the tracker named by id. */
TARVO_API int32_t tarvoTrackerInstanceStart(uint32_t id, uint32_t maxTargets);
TARVO_API int32_t tarvoTrackerInstanceStop(uint32_t id);
TARVO_API int32_t tarvoTrackerInstanceAddTarget(uint32_t id, uint32_t targetId);
TARVO_API int32_t tarvoTrackerInstanceRemoveTarget(uint32_t id, uint32_t targetId);
TARVO_API int32_t tarvoTrackerInstanceProcessImage(uint32_t id, const uint8_t* image);
TARVO_API int32_t tarvoTrackerInstanceProcessFrame(uint32_t id, const TarvoFrame* frame);
TARVO_API int32_t tarvoTrackerInstanceSubmitFrame(uint32_t id, const TarvoFrame* frame);
TARVO_API int32_t tarvoTrackerInstanceRunJob(uint32_t id);
TARVO_API int32_t tarvoTrackerInstanceGetResults(uint32_t id, TarvoTrackingResult* out,
                                                 int32_t max);
TARVO_API int32_t tarvoTrackerInstanceGetResult(uint32_t id, TarvoTrackingResult* out,
                                                uint32_t targetId);
TARVO_API int32_t tarvoTrackerInstanceGetResultWithTime(uint32_t id, TarvoTrackingResult* out,
                                                        uint64_t* time, uint32_t targetId);
TARVO_API int32_t tarvoTrackerInstanceReset(uint32_t id);
TARVO_API int32_t tarvoTrackerInstanceSetFullResolutionDetection(uint32_t id, uint32_t on);
TARVO_API int32_t tarvoTrackerInstanceSetCameraConfig(uint32_t id, const TarvoCameraConfig* config);

/* ---- Recognition dictionaries ----------------------------------------------------------- */

/*
 * A dictionary lists the flat pictures (targets) that the recognizer looks for. Loading reads it
 * from the reader without holding any lock, so several loads may run at once; the dictionary then
 * stays registered under its id until unloaded.
 */

/*
 * Reads a dictionary through `reader` and registers it; *outId receives its id (0xFFFFFFFF
 * until it succeeds).
 * Errors: TARVO_ERROR_NULL_POINTER for a null outId, reader or reader->read;
 * TARVO_ERROR_INVALID_DATA when the data ends early or is refused, and also when an allocation
 * fails while it is read (the large blocks print "OUT_OF_MEMORY at <n>" on standard output);
 * TARVO_ERROR_OUT_OF_MEMORY when the dictionary record or its registration cannot be had.
 */
TARVO_API int32_t tarvoLoadRecognitionDictionary(uint32_t* outId, const TarvoReader* reader);

/*
 * Unloads a dictionary and frees it.
 * Errors: TARVO_ERROR_INVALID_ARGUMENT for an id that names no dictionary; TARVO_ERROR_IN_USE
 * while the recognizer has it attached.
 */
TARVO_API int32_t tarvoUnloadRecognitionDictionary(uint32_t id);

/*
 * The number of targets of a dictionary. info is cleared once the id has been checked.
 * Errors: TARVO_ERROR_INVALID_ARGUMENT for id < 1; TARVO_ERROR_NULL_POINTER for a null info;
 * TARVO_ERROR_INVALID_ARGUMENT for an id that names no dictionary.
 */
TARVO_API int32_t tarvoGetDictionaryInfo(int32_t id, TarvoDictionaryInfo* info);

/* ---- The recognizer --------------------------------------------------------------------- */

/*
 * Attach up to three dictionaries, start, then give it 1280 x 800 grey frames. Each frame is
 * searched for the targets of every attached dictionary; each dictionary reports its best 10
 * targets at most, and the results are sorted by score. A target is found when at least 10
 * keypoint matches agree on one homography; its score is that number and its corners are the
 * target picture's corners (0, 0), (0, h), (w, h), (w, 0) in frame pixels, negative or beyond
 * the frame when the target is partly outside it. The corners come from the best four-point fit
 * and may be some pixels off each. A started recognizer keeps its frame copy and record arrays,
 * made at start for the dictionaries attached then.
 *
 * Calls serialise on the recognizer's lock; tarvoRecognizerProcessFrame gives it up while it
 * recognises, and then results read by other threads are those of the previous frame, while
 * stop, clear and another frame return TARVO_ERROR_BUSY.
 */

/* Errors: TARVO_ERROR_ALREADY_STARTED; TARVO_ERROR_NO_DICTIONARY; TARVO_ERROR_OUT_OF_MEMORY. */
TARVO_API int32_t tarvoRecognizerStart(void);

/* Errors: TARVO_ERROR_NOT_STARTED; TARVO_ERROR_BUSY while a frame is processed. */
TARVO_API int32_t tarvoRecognizerStop(void);

/*
 * Recognises one frame of 1280 x 800 packed bytes, copied before the work starts. region, when
 * not null, is {x, y, width, height}: only that part is searched, after it is clamped to the
 * frame and widened to a grid of 16 pixels; corners stay in frame pixels. Returns the number of
 * found targets.
 * Errors: TARVO_ERROR_NULL_POINTER for a null image; TARVO_ERROR_INVALID_ARGUMENT for a negative
 * region width or height; TARVO_ERROR_NOT_STARTED; TARVO_ERROR_BUSY.
 */
TARVO_API int32_t tarvoRecognizerProcessFrame(const uint8_t* image, const int32_t* region);

/*
 * Copies the found targets of the last frame, best first, at most max and at most 10.
 * Returns the number copied.
 * Errors: TARVO_ERROR_NULL_POINTER; TARVO_ERROR_NOT_STARTED; TARVO_ERROR_INVALID_ARGUMENT for a
 * negative max.
 */
TARVO_API int32_t tarvoRecognizerGetResults(TarvoRecognitionResult* out, int32_t max);

/*
 * The last frame's record of one target of one dictionary, found or not. out is cleared and
 * given the two ids first.
 * Errors: TARVO_ERROR_NULL_POINTER; TARVO_ERROR_NOT_STARTED; TARVO_ERROR_INVALID_ARGUMENT for
 * ids out of range or unknown; TARVO_ERROR_NOT_ATTACHED for a target of the dictionary that is
 * not among the records of the frame.
 */
TARVO_API int32_t tarvoRecognizerGetResult(TarvoRecognitionResult* out, int32_t dictionaryId,
                                           int32_t targetIndex);

/* Forgets the last frame's records. Errors: TARVO_ERROR_NOT_STARTED; TARVO_ERROR_BUSY. */
TARVO_API int32_t tarvoRecognizerClearResults(void);

/*
 * Attaches or detaches a dictionary, only while the recognizer is stopped.
 * Errors: TARVO_ERROR_INVALID_ARGUMENT for an id that names no dictionary; TARVO_ERROR_RUNNING;
 * TARVO_ERROR_LIMIT for a fourth dictionary; TARVO_ERROR_IN_USE when it is attached already;
 * TARVO_ERROR_NOT_ATTACHED when detaching one that is not.
 */
TARVO_API int32_t tarvoRecognizerAddDictionary(uint32_t id);
TARVO_API int32_t tarvoRecognizerRemoveDictionary(uint32_t id);

#ifdef __cplusplus
}
#endif

#endif /* QEL_TARVO_H */
