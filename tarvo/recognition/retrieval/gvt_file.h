// The GVT dictionary file: tag 30, a header pair, a row table, the target table of the
// recognition dictionary file, the tree with its three pools and per-model word vectors, and a
// trailing u32 total of the bytes before it. Little-endian and packed.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/recognition/dictionary/field_stream.h"
#include "tarvo/recognition/dictionary/target_table.h"
#include "tarvo/recognition/retrieval/gvt_tree.h"

namespace tarvo {

constexpr uint32_t kGvtDictionaryTag = 30;

struct NodeRow {
    uint32_t first = 0xFFFFFFFFu;
    uint32_t second = 0xFFFFFFFFu;
};

struct NodeRowTable {
    int32_t count = 0;
    AllocArray<NodeRow> rows;
};

// What a GVT file fills. The header pair and the rows are kept and written back; nothing reads
// them.
struct GvtDictionary {
    uint32_t headerPair[2] = {1, 2};
    Owned<NodeRowTable> rows;
    Owned<GvtTree> tree;
    Owned<TargetTable> targets;
};

// Every failure, a refused tree included, sets the stream's error flag and returns false.
bool readGvtDictionary(DataStream* stream, GvtDictionary* dictionary);
// False with the flag set for a dictionary without row table, rows or tree.
bool writeGvtDictionary(DataStream* stream, const GvtDictionary* dictionary);

// False for counts, pool sizes, dims, child indices or keypoint indices a descent could not
// trust, and when memory runs out.
bool readGvtTree(FieldReader& in, GvtTree& tree);
void writeGvtTree(FieldWriter& out, const GvtTree& tree);
bool readGvtNode(FieldReader& in, GvtNode& node);
void writeGvtNode(FieldWriter& out, const GvtNode& node);

}  // namespace tarvo
