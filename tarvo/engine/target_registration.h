// Registering targets in the engine: target models read through an application's reader, and
// targets built from a region of a grey image. Loading and building run without any lock, so
// several can run at once; only the registry update takes the engine mutex. The handle owns its
// payload from then on; removing the handle destroys it.
#pragma once

#include <cstdint>

#include <qel/tarvo.h>

#include "tarvo/tracking/model/image_target.h"

namespace tarvo {

inline constexpr float kMinPhysicalWidth = 0.001f;
inline constexpr float kMaxPhysicalWidth = 1000.0f;

// *outId = 0xFFFFFFFF first. TARVO_ERROR_NULL_POINTER, TARVO_ERROR_INVALID_DATA when the reader
// or the model's checks refused the data, TARVO_ERROR_OUT_OF_MEMORY.
int32_t registerTargetFromData(uint32_t* outId, const TarvoReader* reader);

// *outId = 0xFFFFFFFF first. TARVO_ERROR_NULL_POINTER, TARVO_ERROR_INVALID_ARGUMENT (see
// buildImageTarget), TARVO_ERROR_TARGET_BUILD_FAILED, TARVO_ERROR_OUT_OF_MEMORY.
int32_t registerTargetFromImage(uint32_t* outId, const uint8_t* image, uint32_t imageWidth,
                                uint32_t imageHeight, int32_t x, int32_t y, int32_t width,
                                int32_t height, float physicalWidth);

// Builds the target for a region inside the image and a physical width of 0.001 to 1000 (NaN
// refused): TARVO_ERROR_INVALID_ARGUMENT otherwise, TARVO_ERROR_TARGET_BUILD_FAILED when the
// region has too little detail.
int32_t buildImageTarget(Owned<ImageTarget>* out, const uint8_t* image, uint32_t imageWidth,
                         uint32_t imageHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                         float physicalWidth);

// TARVO_ERROR_INVALID_ARGUMENT for an unknown id or one that is not a target, TARVO_ERROR_BUSY
// while a tracking job holds it, TARVO_ERROR_IN_USE while it is attached.
int32_t removeTarget(int32_t id);

// {width, height} in the target's physical unit; both 0 first.
int32_t getTargetSize(int32_t id, float size[2]);

}  // namespace tarvo
