// An internal setter beside the exported tracker functions: it is hidden from the shared library
// and nothing in the library calls it. The public interface leaves the count at its default.
#pragma once

#include <cstdint>

// Sets the default tracker's detection slot count (0 or 1; 1 by default), which the next
// tracking session takes. TARVO_ERROR_NOT_INITIALIZED without the tracker module,
// TARVO_ERROR_RUNNING while the default tracker is started, TARVO_ERROR_INVALID_ARGUMENT for a
// count above 1.
int32_t tarvoTrackerSetDetectionSlotCount(uint32_t count);
