// The target model file: reading and writing a ModelData through a DataStream.
//
// A file is the u16 marker 0xFFFF, the header (72 bytes for major version 8, 592 for 9) and a
// payload of exactly payloadSize_ bytes: keypoints, first and second comparison positions, the
// fern leaf records, the model image, the tracking positions, the grid-level counts (version 9
// only) and the extra info. All numbers are little-endian.
//
// Version 9 leaf record: u8 num, num x {u8 class, u8 weight}, u8 offset.
// Version 8 leaf record: u32 count word (num in its low byte), the entries, f32 base value b,
// with offset = low byte of trunc(-16 b) on reading and b = offset * -0.0625 on writing.
#pragma once

#include "tarvo/base/data_stream.h"
#include "tarvo/tracking/model/model_data.h"

namespace tarvo {

// Reads one model into `model`, replacing whatever it held. False for a null argument (nothing
// touched); for refused data, with the stream's error flag set; for an allocation failure, with
// the flag left as it was. The model is empty after a failure.
//
// Everything that later code indexes with is checked here, so that a loaded model can be used
// without further checks: class indices of the leaves below K, patch indices inside the patch
// (for radii that classification accepts), at most 3 grid levels whose counts sum to at most T,
// model image sides of at least 8, non-zero detection sizes, and a payload size within what the
// header allows before anything is allocated for it.
bool modelDataLoad(DataStream* stream, ModelData* model);

// Writes one model in the form of its header's major version. False when the size cannot be
// computed, an option is asked for (neither is supported), the major version is neither 8 nor
// 9, or the stream fails; a failed write may have left part of the file in the stream.
bool modelDataSave(const ModelData* model, DataStream* stream, bool option0, bool option1);

}  // namespace tarvo
