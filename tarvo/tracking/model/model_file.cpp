/*
 * Converts a ModelData to and from its file form. Loading checks marker, header and limits, reads
 * the whole payload into memory, then lets the section readers consume it through one shared
 * ByteReader, so their calls must follow the file order. Saving builds the payload in memory in
 * that same order and touches the stream only once this has succeeded. fixedPayloadBytes bounds
 * the payload size before the allocation and, with the counted leaf entries added, must match it
 * exactly afterwards. An allocation failure travels as std::bad_alloc to modelDataLoad or
 * modelDataSave and becomes false there.
 */
#include "tarvo/tracking/model/model_file.h"

#include <cmath>
#include <cstring>
#include <new>

#include "tarvo/tracking/model/byte_cursor.h"

namespace tarvo {

namespace {

constexpr uint16_t kModelFileMarker = 0xFFFF;

// Limits of the header fields; a file outside them is refused.
constexpr uint32_t kMaxKeypoints = 1024;
constexpr uint32_t kMaxFerns = 64;
constexpr uint32_t kMaxFernDepth = 12;
constexpr uint32_t kMinModelImageSide = 8;  // smaller sides give empty pyramid levels
constexpr uint32_t kMaxModelImageSide = 640;
constexpr uint32_t kMaxTrackingPoints = 1024;
constexpr uint32_t kMaxExtraInfo = 1024;
constexpr uint32_t kMaxGridLevels = 3;
constexpr int32_t kModelPyramidLevels = 4;  // the tracking step has a grid table of three levels
// Radii up to this one are classified; their comparison positions must lie inside the patch.
constexpr uint32_t kMaxClassifiedRadius = 12;

bool isVersion8(const ModelHeader& header) {
    return header.versionMajor_ == 8;
}

// Widened before the shift. The largest loadable model, 64 ferns of depth 12, has 64 << 12 =
// 262144 leaves, so a leaf index fits the uint32_t that ModelData::leaf takes.
uint64_t leafCount(const ModelHeader& header) {
    return uint64_t{header.numFerns_} << header.fernDepth_;
}

// Bytes of a leaf record around its entries: count word plus f32 base in version 8, two single
// bytes in version 9.
uint64_t leafHeaderBytes(bool version8) {
    return version8 ? 8 : 2;
}

// Payload bytes of every section but the leaf entries.
uint64_t fixedPayloadBytes(const ModelHeader& h) {
    const bool version8 = isVersion8(h);
    // 20 bytes per keypoint, 8 per comparison (a u32 in each position array), 8 per tracking point
    // (two i32). A change to a section reader or writer must be mirrored here, or the size checks
    // refuse its files.
    return 20 * uint64_t{h.numKeypoints_} + 8 * uint64_t{h.numFerns_} * h.fernDepth_ +
           leafCount(h) * leafHeaderBytes(version8) +
           uint64_t{h.modelImageWidth_} * h.modelImageHeight_ + 8 * uint64_t{h.numTrackingPoints_} +
           (version8 ? 0 : 4 * uint64_t{h.numGridLevels_}) + h.extraInfoSize_;
}

bool withinLimits(const ModelHeader& h) {
    const auto inRange = [](uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; };
    // The ranges are tested first because fixedPayloadBytes shifts by fernDepth_, which is
    // undefined for 64 or more.
    if (!inRange(h.numKeypoints_, 1, kMaxKeypoints) || !inRange(h.numFerns_, 1, kMaxFerns) ||
        !inRange(h.fernDepth_, 1, kMaxFernDepth) ||
        !inRange(h.modelImageWidth_, kMinModelImageSide, kMaxModelImageSide) ||
        !inRange(h.modelImageHeight_, kMinModelImageSide, kMaxModelImageSide) ||
        !inRange(h.numTrackingPoints_, 1, kMaxTrackingPoints) || h.extraInfoSize_ > kMaxExtraInfo ||
        !inRange(h.numGridLevels_, 1, kMaxGridLevels)) {
        return false;
    }
    // Target sizes divide by the detection model size.
    if (h.detModelWidth_ == 0 || h.detModelHeight_ == 0) return false;
    // A version 8 file has no grid-level counts: its single level holds every point.
    if (isVersion8(h) && h.numGridLevels_ != 1) return false;
    // Checked before anything is allocated for the payload: each leaf lists 0 to min(K, 255)
    // entries of two bytes.
    const uint64_t least = fixedPayloadBytes(h);
    const uint64_t entriesPerLeaf = h.numKeypoints_ < CompactDistribution::kMaxEntries
                                        ? h.numKeypoints_
                                        : CompactDistribution::kMaxEntries;
    // Example for version 9 with K=2, F=1, D=1, an 8x8 image, T=1, L=1, E=0: least is
    // 40+8+4+64+8+4 = 128, and two leaves of at most two entries add 8, so sizes 128 to 136 pass
    // here.
    const uint64_t greatest = least + 2 * entriesPerLeaf * leafCount(h);
    return h.payloadSize_ >= least && h.payloadSize_ <= greatest;
}

// Reads the header as its major version stores it into `header`, which holds the defaults.
bool readHeader(DataStream& stream, ModelHeader& header) {
    uint8_t bytes[kModelHeaderBytes];
    if (streamRead(bytes, 1, kModelHeaderShortBytes, &stream) != kModelHeaderShortBytes) {
        return false;
    }
    // The major version has to be known before `header` is changed, so the first 72 bytes go
    // through a scratch copy. For version 8 only those bytes reach `header`, and the region fields
    // and score keep the defaults set by the caller.
    ModelHeader scratch;
    ModelHeader::init(&scratch);
    std::memcpy(&scratch, bytes, kModelHeaderShortBytes);
    if (scratch.versionMajor_ == 8) {
        std::memcpy(&header, bytes, kModelHeaderShortBytes);
        return true;
    }
    if (scratch.versionMajor_ != 9) return false;
    constexpr size_t kRest = kModelHeaderBytes - kModelHeaderShortBytes;
    if (streamRead(bytes + kModelHeaderShortBytes, 1, kRest, &stream) != kRest) return false;
    std::memcpy(&header, bytes, kModelHeaderBytes);
    // Region fields are honoured from minor version 2 on.
    if (header.versionMinor_ < 2) header.regionCheck_ = 0;
    return true;
}

// Results of the single reads are not tested here: withinLimits has already required a payload of
// at least 20 bytes per keypoint plus the other fixed sections.
void readKeypoints(ByteReader& in, ModelData& model, uint32_t count) {
    model.keypoints_ = AllocArray<ModelKeypoint>(count);
    for (ModelKeypoint& kp : model.keypoints_) {
        kp.idx = -1;
        in.read(kp.u);
        in.read(kp.v);
        in.read(kp.level);
        in.read(kp.score);
        in.read(kp.idx);
    }
}

bool readComparisons(ByteReader& in, AllocArray<uint32_t>& positions, uint64_t count,
                     uint32_t radius) {
    positions = AllocArray<uint32_t>(count);
    if (!in.readBytes(positions.data(), count * sizeof(uint32_t))) return false;
    if (radius > kMaxClassifiedRadius) return true;  // never classified, never indexed
    // Radius 12 gives side 25 and valid indices 0 to 624. The return above also keeps side * side
    // from wrapping for a huge patchRadius_, which has no range test in withinLimits.
    const uint32_t side = 2 * radius + 1;
    for (uint32_t index : positions) {
        if (index >= side * side) return false;
    }
    return true;
}

// offset = the low byte of trunc(-16 b), the integer taken modulo 256. Values that have no
// integer part (NaN, infinities) give 0.
uint8_t offsetFromBase(float base) {
    const double truncated = std::trunc(static_cast<double>(-16.0f * base));
    if (!std::isfinite(truncated)) return 0;
    // Reduced as a double because converting an out-of-range value straight to an integer is
    // undefined. fmod keeps the sign, hence the correction: base 1.5 gives -24, then 232; base
    // -0.5 gives 8 directly.
    double low = std::fmod(truncated, 256.0);
    if (low < 0) low += 256.0;
    return static_cast<uint8_t>(low);
}

bool readLeafNum(ByteReader& in, bool version8, uint8_t& num) {
    if (!version8) return in.read(num);
    uint32_t countWord = 0;  // only the low byte is the count
    if (!in.read(countWord)) return false;
    num = static_cast<uint8_t>(countWord & 0xFF);
    return true;
}

// Validates the leaf records in a first pass and copies them into one block in a second.
// On success `in` stands after the last record and *entries holds the entries of all leaves.
bool readLeaves(ByteReader& in, ModelData& model, uint64_t* entries) {
    const ModelHeader& h = *model.header_;
    const bool version8 = isVersion8(h);
    const uint32_t k = h.numKeypoints_;
    const uint64_t leaves = leafCount(h);
    // A copy of the cursor, taken before the first pass moves `in`, from which the second pass
    // reads the same records again.
    const ByteReader start = in;

    uint64_t total = 0;
    for (uint64_t i = 0; i < leaves; ++i) {
        uint8_t num = 0;
        if (!readLeafNum(in, version8, num) || num > k) return false;
        total += num;
        if (total > uint64_t{k} * leaves) return false;
        for (uint32_t e = 0; e < num; ++e) {
            LeafEntry entry;
            // The class index votes into a table of K classes.
            if (!in.read(entry) || entry.classIndex >= k) return false;
        }
        if (!in.skip(version8 ? sizeof(float) : sizeof(uint8_t))) return false;
    }

    // Exact size of the block, since an empty leaf still has its two header bytes. Two leaves with
    // 3 and 0 entries need 6 + 4 = 10 bytes, with records at 0 and 8. The addresses stored in
    // distributions_ point into this block, so it must not be reallocated afterwards.
    const uint64_t blockBytes = 2 * total + CompactDistribution::kHeaderBytes * leaves;
    model.distributions_ = AllocArray<uint8_t*>(leaves);
    model.leafBlock_ = AllocArray<uint8_t>(blockBytes);
    ByteReader again = start;
    uint64_t written = 0;
    for (uint64_t i = 0; i < leaves; ++i) {
        uint8_t num = 0;
        readLeafNum(again, version8, num);
        uint8_t* record = model.leafBlock_.data() + written;
        // File and memory share the {class, weight} byte pairs, so the entries are copied raw. The
        // offset follows them in the file but precedes them in the record, which is why the record
        // header is filled in last.
        again.readBytes(record + CompactDistribution::kHeaderBytes, 2 * uint64_t{num});
        uint8_t offset = 0;
        if (version8) {
            float base = 0;
            again.read(base);
            offset = offsetFromBase(base);
        } else {
            again.read(offset);
        }
        record[0] = num;
        record[1] = offset;
        model.distributions_[i] = record;
        written += CompactDistribution::bytesFor(num);
    }
    *entries = total;
    return again.ok() && written == blockBytes;
}

bool readTrackingSection(ByteReader& in, ModelData& model) {
    const ModelHeader& h = *model.header_;
    model.modelImage_ = AllocArray<uint8_t>(uint64_t{h.modelImageWidth_} * h.modelImageHeight_);
    // Read results in this section are gathered by the in.ok() at its end.
    in.readBytes(model.modelImage_.data(), model.modelImage_.size());
    model.trackingPositions_ = AllocArray<int32_t>(2 * uint64_t{h.numTrackingPoints_});
    in.readBytes(model.trackingPositions_.data(), model.trackingPositions_.size() * 4);
    model.gridLevelCounts_ = AllocArray<uint32_t>(h.numGridLevels_);
    if (isVersion8(h)) {
        model.gridLevelCounts_[0] = h.numTrackingPoints_;
    } else {
        in.readBytes(model.gridLevelCounts_.data(), 4 * uint64_t{h.numGridLevels_});
        // The sampler marks gridCount points of a level in a T-entry table.
        uint64_t sum = 0;
        // Summed in 64 bits so that large u32 counts cannot wrap past the test. With T=10, counts
        // 4, 4, 2 pass and 4, 4, 3 are refused; a sum below T is accepted.
        for (uint32_t count : model.gridLevelCounts_) sum += count;
        if (sum > h.numTrackingPoints_) return false;
    }
    if (h.extraInfoSize_ > 0) {
        model.extraInfo_ = AllocArray<uint8_t>(h.extraInfoSize_);
        in.readBytes(model.extraInfo_.data(), h.extraInfoSize_);
    }
    return in.ok();
}

// Everything after the marker. False for refused data; throws std::bad_alloc.
bool loadAfterMarker(DataStream& stream, ModelData& model) {
    model.header_ = makeOwned<ModelHeader>();
    ModelHeader& header = *model.header_;
    ModelHeader::init(&header);
    if (!readHeader(stream, header) || !withinLimits(header)) return false;

    AllocArray<uint8_t> payload(header.payloadSize_);
    if (streamRead(payload.data(), 1, header.payloadSize_, &stream) != header.payloadSize_) {
        return false;
    }
    // Tested after the payload has been read, so a model refused for its flags leaves the stream
    // behind its payload.
    if ((header.flags_ & (kModelFlagCompressed | kModelFlagUnsupported)) != 0) return false;

    ByteReader in(payload.span());
    readKeypoints(in, model, header.numKeypoints_);
    const uint64_t comparisons = uint64_t{header.numFerns_} * header.fernDepth_;
    if (!readComparisons(in, model.compPosFirst_, comparisons, header.patchRadius_) ||
        !readComparisons(in, model.compPosSecond_, comparisons, header.patchRadius_)) {
        return false;
    }
    uint64_t entries = 0;
    if (!readLeaves(in, model, &entries)) return false;
    // The leaf counts now fix the exact size: three entries in the example at withinLimits allow
    // only 128 + 6 = 134. Trailing bytes are therefore refused.
    const uint64_t computed = fixedPayloadBytes(header) + 2 * entries;
    if (computed != header.payloadSize_) return false;
    if (!readTrackingSection(in, model)) return false;
    header.payloadSize_ = static_cast<uint32_t>(computed);
    // Built last, because level 0 views the pixels of modelImage_, which must be filled and stay
    // in place.
    model.modelPyramid_ = makeOwned<ScaledImagePyramid>();
    if (!model.modelPyramid_->build(
            model.modelImage_.data(), static_cast<int32_t>(header.modelImageWidth_),
            static_cast<int32_t>(header.modelImageHeight_), kModelPyramidLevels)) {
        throw std::bad_alloc();  // the sides are valid: only memory can fail
    }
    return true;
}

void writeKeypoints(ByteWriter& out, const ModelData& model, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const ModelKeypoint& kp = model.keypoints_[i];
        out.write(kp.u);
        out.write(kp.v);
        out.write(kp.level);
        out.write(kp.score);
        out.write(kp.idx);
    }
}

void writeLeaves(ByteWriter& out, const ModelData& model) {
    const bool version8 = isVersion8(*model.header_);
    const uint64_t leaves = leafCount(*model.header_);
    for (uint64_t i = 0; i < leaves; ++i) {
        const CompactDistribution record = model.leaf(static_cast<uint32_t>(i));
        const uint8_t num = record.num();
        if (version8) {
            out.write(uint32_t{num});  // the upper bytes of the count word are written as 0
        } else {
            out.write(num);
        }
        out.writeBytes(model.distributions_[i] + CompactDistribution::kHeaderBytes, 2 * num);
        if (version8) {
            // Multiples of 1/16 up to 255/16 are exact in a float, so the offset survives a round
            // trip: 232 is written as -14.5 and read back as 232. The base of the source file,
            // such as 1.5, is not restored.
            out.write(static_cast<float>(record.offset()) * -0.0625f);
        } else {
            out.write(record.offset());
        }
    }
}

bool buildPayload(const ModelData& model, std::span<uint8_t> bytes) {
    const ModelHeader& h = *model.header_;
    const uint64_t comparisons = uint64_t{h.numFerns_} * h.fernDepth_;
    ByteWriter out(bytes);
    writeKeypoints(out, model, h.numKeypoints_);
    out.writeBytes(model.compPosFirst_.data(), 4 * comparisons);
    out.writeBytes(model.compPosSecond_.data(), 4 * comparisons);
    writeLeaves(out, model);
    out.writeBytes(model.modelImage_.data(), uint64_t{h.modelImageWidth_} * h.modelImageHeight_);
    out.writeBytes(model.trackingPositions_.data(), 8 * uint64_t{h.numTrackingPoints_});
    if (!isVersion8(h))
        out.writeBytes(model.gridLevelCounts_.data(), 4 * uint64_t{h.numGridLevels_});
    if (h.extraInfoSize_ > 0) out.writeBytes(model.extraInfo_.data(), h.extraInfoSize_);
    // The position test catches a disagreement between the size from modelDataPayloadSize and the
    // sections written above.
    return out.ok() && out.position() == bytes.size();
}

bool writeAll(const void* bytes, uint64_t count, DataStream& stream) {
    return count == 0 || streamWrite(bytes, 1, count, &stream) == count;
}

}  // namespace

bool modelDataLoad(DataStream* stream, ModelData* model) {
    if (stream == nullptr || model == nullptr) return false;
    uint16_t marker = 0;
    // The result is compared as a byte count: one item of two bytes must give 2, where fread would
    // give 1.
    if (streamRead(&marker, sizeof(marker), 1, stream) != sizeof(marker) ||
        marker != kModelFileMarker) {
        stream->error = 1;
        return false;
    }
    // Emptied first so that a section the new file lacks, such as the extra info, does not survive
    // from the previous model.
    modelDataRelease(model);
    bool loaded = false;
    try {
        loaded = loadAfterMarker(*stream, *model);
        if (!loaded) stream->error = 1;
    } catch (const std::bad_alloc&) {
        loaded = false;
    }
    if (!loaded) modelDataRelease(model);
    return loaded;
}

bool modelDataSave(const ModelData* model, DataStream* stream, bool option0, bool option1) {
    if (model == nullptr || stream == nullptr) return false;
    uint64_t size = 0;
    if (!modelDataPayloadSize(model, &size)) return false;
    if (option0 || option1) return false;
    if (size > UINT32_MAX) return false;  // payloadSize_ is a u32
    try {
        AllocArray<uint8_t> payload(size);
        if (!buildPayload(*model, payload.span())) return false;

        // The edits go to a copy, since the model is const and other jobs may be reading it.
        ModelHeader header = *model->header_;
        header.payloadSize_ = static_cast<uint32_t>(size);
        if (!isVersion8(header)) header.reserved2_ = 0;
        // The payload is written plain and the loader refuses either bit, so both are cleared;
        // other bits stay, so 0x05 becomes 0x04.
        header.flags_ &= static_cast<uint8_t>(~(kModelFlagCompressed | kModelFlagUnsupported));

        const uint16_t marker = kModelFileMarker;
        if (!writeAll(&marker, sizeof(marker), *stream)) return false;
        size_t headerBytes = 0;
        if (header.versionMajor_ == 8) {
            headerBytes = kModelHeaderShortBytes;
        } else if (header.versionMajor_ == 9) {
            headerBytes = kModelHeaderBytes;
        } else {
            return false;
        }
        return writeAll(&header, headerBytes, *stream) && writeAll(payload.data(), size, *stream);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace tarvo
