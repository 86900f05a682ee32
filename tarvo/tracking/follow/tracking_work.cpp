/*
 * Sizes the scratch buffers of one target's tracking step and drops them again. Preparing releases
 * the owned buffers first, re-creates everything for the new counts and writes the two capacities
 * last, so a failure part way leaves both at 0. The matrices and vectors are only resized in
 * place; the release does not touch them.
 */
#include "tarvo/tracking/follow/tracking_work.h"

#include <new>

#include "tarvo/geometry/pose/planar_epnp.h"
#include "tarvo/tracking/follow/track_record.h"

namespace tarvo {

namespace {

// A resize is judged by the size it leaves, so one that fell short joins the bad_alloc path that
// prepare already handles.
template <typename T>
void resizeOrThrow(Array<T>& array, uint32_t n) {
    array.resize(n);
    if (array.size() != n) throw std::bad_alloc();
}

}  // namespace

bool TrackingWork::releaseBuffers(TrackingWork* work) {
    work->pointCapacity = 0;
    work->sampleCapacity = 0;
    work->poseBuffer.reset();
    work->templates.reset();
    work->homographyWorkspace.reset();
    work->poseRefineWorkspace.reset();
    return true;
}

bool TrackingWork::prepare(int32_t pointCount, int32_t sampleCount, TrackingWork* work) {
    if (work->pointCapacity > pointCount && work->sampleCapacity > sampleCount) return true;
    releaseBuffers(work);
    // Refused after the release, so the work then has zero capacities and no pose buffer,
    // templates or workspaces.
    if (pointCount < 0 || sampleCount < 0) return false;
    const uint32_t t = static_cast<uint32_t>(pointCount);
    const uint32_t p = static_cast<uint32_t>(sampleCount);
    try {
        work->inverseHomography.resize(3, 3);
        zeroMatrix(work->inverseHomography);
        work->levelHomographies.resize(4, 9);
        work->projectedPoints.resize(t, 2);
        work->predictionOffsets.resize(t, 2);
        work->sampleModelPoints.resize(p, 2);
        work->trackedModelPoints.resize(p, 2);
        work->trackedImagePoints.resize(p, 2);
        work->reprojectedPoints.resize(p, 2);
        work->matchPositions.resize(p, 2);
        work->trackedScores.resize(p);
        resizeOrThrow(work->matchScores, p);
        resizeOrThrow(work->matchLevels, p);
        work->inlierPlanePoints.resize(p, 3);
        resizeOrThrow(work->selectedFlags, t);
        resizeOrThrow(work->visibleFlags, t);
        work->poseBuffer = AllocArray<float>(planarPoseBufferSize(p));
        work->poseRefineWorkspace = createPoseRefineWorkspace();
        work->homographyWorkspace = createHomographyWorkspace(p);
        work->templates = makeOwned<PatchGrid>();
        PatchGrid::create(work->templates.get(), sampleCount, kTemplateSize, 4);
    } catch (const std::bad_alloc&) {
        releaseBuffers(work);
        return false;
    }
    // Recorded only once every allocation has gone through; set earlier, the reuse test could
    // accept half-built buffers.
    work->pointCapacity = pointCount;
    work->sampleCapacity = sampleCount;
    return true;
}

}  // namespace tarvo
