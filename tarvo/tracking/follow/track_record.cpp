/*
 * Creates, clears and copies the per-target tracking state. The homography and the point flags are
 * resized before they are written, so a record can take the shape of another. A failed resize of
 * the flags shows as a wrong size, which both reset and assignment check before touching the data.
 */
#include "tarvo/tracking/follow/track_record.h"

#include <cstring>

namespace tarvo {

// Goes through the row pointers, so it does not depend on rows being adjacent in memory.
void zeroMatrix(Matrix<float>& matrix) {
    for (uint32_t i = 0; i < matrix.rows(); ++i) {
        std::memset(matrix[i], 0, matrix.cols() * sizeof(float));
    }
}

TrackRecord::TrackRecord() {
    homography.resize(3, 3);
    zeroMatrix(homography);
}

bool TrackRecord::reset(uint32_t n, TrackRecord* record) {
    std::memset(record->translation, 0, sizeof(record->translation));
    record->valid = 0;
    record->hasPose = 0;
    record->state = 0;
    record->lostCount = 0;
    for (uint32_t i = 0; i < 4; ++i) record->rotation[i] = 0.0f;
    record->homography.resize(3, 3);
    zeroMatrix(record->homography);
    record->historyCount = 0;
    record->pointStatus.resize(n);
    // The pose, homography and counters are already cleared here, so even a failed reset leaves
    // valid at 0.
    if (record->pointStatus.size() != n) return false;
    if (n > 0) std::memset(record->pointStatus.data(), 0, n);
    return true;
}

TrackRecord& TrackRecord::operator=(const TrackRecord& src) {
    if (this == &src) return *this;
    std::memcpy(translation, src.translation, sizeof(translation));
    rotation = src.rotation;
    homography.resize(src.homography.rows(), src.homography.cols());
    for (uint32_t i = 0; i < src.homography.rows(); ++i) {
        std::memcpy(homography[i], src.homography[i], src.homography.cols() * sizeof(float));
    }
    const uint32_t n = src.pointStatus.size();
    pointStatus.resize(n);
    // If the flags could not be resized they are skipped, which keeps the copy within the array.
    // The remaining fields are copied all the same, and the caller can notice by comparing the
    // flag counts.
    if (pointStatus.size() == n && n > 0)
        std::memcpy(pointStatus.data(), src.pointStatus.data(), n);
    state = src.state;
    lostCount = src.lostCount;
    valid = src.valid;
    hasPose = src.hasPose;
    historyCount = src.historyCount;
    std::memcpy(predictedTranslation, src.predictedTranslation, sizeof(predictedTranslation));
    predictedRotation = src.predictedRotation;
    std::memcpy(extrapolatedTranslation, src.extrapolatedTranslation,
                sizeof(extrapolatedTranslation));
    extrapolatedRotation = src.extrapolatedRotation;
    std::memcpy(lastTranslation, src.lastTranslation, sizeof(lastTranslation));
    lastRotation = src.lastRotation;
    return *this;
}

}  // namespace tarvo
