// The recognition dictionary file: a 4-byte tag (20), a 584-byte header, the target table, the
// database (tree, weights, group vectors, centroid store, model keypoints) and a trailing u32
// total of the bytes before it. Little-endian and packed; read and written field by field.
//
// The reader checks every count before it sizes or indexes anything, so a damaged file is
// refused with the stream's error flag set and nothing left allocated beyond the dictionary,
// which the caller destroys.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/recognition/dictionary/field_stream.h"
#include "tarvo/recognition/dictionary/recognition_dictionary.h"

namespace tarvo {

constexpr uint32_t kDictionaryTag = 20;
constexpr uint32_t kDictionaryHeaderBytes = 584;
constexpr uint64_t kDictionaryVersionLimit = 8;  // versions below it load with one layout
constexpr uint64_t kDictionaryWrittenVersion = 6;
constexpr int32_t kMaxKeypointsPerTarget = 128;
constexpr uint32_t kMaxCentroidRows = 10;

// False with the stream untouched when an argument is null; every other failure, allocation
// failures included, sets the stream's error flag and returns false.
bool recognitionDictionaryLoad(DataStream* stream, RecognitionDictionary* dictionary);
// False only for a null argument; write failures and an unwritable dictionary show in the
// stream's error flag.
bool recognitionDictionarySave(DataStream* stream, const RecognitionDictionary* dictionary);

// Section readers and writers; each reader fails (false) with the stream's flag set.
bool readTargetTable(FieldReader& in, TargetTable& table);
bool readRecognitionDatabase(FieldReader& in, RecognitionDatabase& db, int32_t targetCount);
bool readTreeNode(FieldReader& in, TreeNode& node, uint32_t* modelIds, uint32_t* subIds,
                  int32_t* children, const float** centres, int32_t unusedEntries);
bool readTreeNodeOwned(FieldReader& in, TreeNode& node);
bool readCentroidStore(FieldReader& in, CentroidStore& store);
bool readModelKeypointSet(FieldReader& in, ModelKeypointSet& set, int32_t targetCount);
bool readKeypointRecord(FieldReader& in, KeypointRecord& record, float* descriptorStorage);
// A keypoint's geometry as both dictionary formats store it: its six floats in field order.
bool readKeypointGeometry(FieldReader& in, KeypointGeometry& g);
void writeKeypointGeometry(FieldWriter& out, const KeypointGeometry& g);

void writeTargetTable(FieldWriter& out, const TargetTable* table);
void writeRecognitionDatabase(FieldWriter& out, const RecognitionDatabase* db);
void writeTreeNode(FieldWriter& out, const TreeNode& node);
void writeCentroidStore(FieldWriter& out, const CentroidStore& store);
void writeModelKeypointSet(FieldWriter& out, const ModelKeypointSet& set);
void writeKeypointRecord(FieldWriter& out, const KeypointRecord& record);

}  // namespace tarvo
