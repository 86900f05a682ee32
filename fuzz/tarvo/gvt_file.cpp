// GVT dictionaries through readGvtDictionary, which no exported call reaches. One that loads
// ranks its models for the keypoints of the seed picture, and is written and read back: the
// second writing must equal the first.
#include "tarvo/recognition/retrieval/gvt_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/recognition_scene.h"
#include "tarvo/base/data_stream.h"
#include "tarvo/frames.h"
#include "tarvo/recognition/retrieval/model_retriever.h"

namespace {

// Builds the records on the first call and keeps them, so later inputs reuse the same keypoints.
// Geometry is copied value by value, while the descriptor goes through its setter, which may
// refuse it; that ends the run, as the fixture itself would be unusable.
std::vector<tarvo::KeypointRecord>& frameKeypoints() {
    static std::vector<tarvo::KeypointRecord> records = [] {
        const fixture::Picture picture = fixture::syntheticPictures(1, 1)[0];
        const fixture::TargetKeypoints target = fixture::pictureKeypoints(picture, 0);
        std::vector<tarvo::KeypointRecord> out(target.keypoints.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const fixture::FixtureKeypoint& k = target.keypoints[i];
            tarvo::KeypointGeometry& g = out[i].geometry;
            g = {k.geometry[0], k.geometry[1], k.geometry[2],
                 k.geometry[3], k.geometry[4], k.geometry[5]};
            if (!tarvo::keypointRecordSetDescriptor(out[i], k.descriptor.data(), 128)) {
                fuzz::fail("keypointRecordSetDescriptor", int64_t(i));
            }
        }
        return out;
    }();
    return records;
}

// Checks both the writer's return value and the stream's error flag, so a write that failed
// halfway cannot pass for a complete one.
std::vector<uint8_t> written(const tarvo::GvtDictionary& dictionary) {
    fixture::MemoryWriter writer;
    if (!tarvo::writeGvtDictionary(&writer.stream, &dictionary) || writer.stream.error != 0) {
        fuzz::fail("writeGvtDictionary of a loaded dictionary", 0);
    }
    return writer.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Prepares the keypoints before the first input arrives, which keeps that work out of its run.
    frameKeypoints();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvo::testing::BytesReader bytes({data, size});
    tarvo::DataStream stream = tarvo::streamFromReader(bytes.reader());
    tarvo::GvtDictionary dictionary;
    if (!tarvo::readGvtDictionary(&stream, &dictionary)) {
        // A refusal must also leave the stream's error flag set; a reader that returns false with
        // a clean stream breaks that rule.
        if (stream.error == 0) fuzz::fail("refused without the error flag", 0);
        return 0;
    }
    const tarvo::GvtTree& tree = *dictionary.tree;
    // The retriever is made and initialised once, on the first input that loads, and then serves
    // all later dictionaries.
    static tarvo::ModelRetriever retriever;
    static const bool ready = retriever.init();
    if (!ready) fuzz::fail("ModelRetriever::init", 0);
    const std::vector<tarvo::KeypointRecord>& keypoints = frameKeypoints();
    // The model count comes from the file. The extra slot keeps both arrays non-empty, so a
    // dictionary with no models still passes pointers to real storage.
    std::vector<int32_t> ranked(size_t(tree.number_of_model_) + 1);
    std::vector<float> scores(size_t(tree.number_of_model_) + 1);
    retriever.retrieveModelsGvt(keypoints.data(), int32_t(keypoints.size()), 320, 240, tree,
                                ranked.data(), scores.data());
    tarvo::SparseVector counts;
    int32_t distinct = 0;
    // Ranking and counting are run for their own sake: their results are not compared, as there is
    // no known right answer for an arbitrary dictionary.
    retriever.matchDatabase->gvtCountHistogram(keypoints.data(), int32_t(keypoints.size()), tree,
                                               counts, distinct);

    // The input is not compared with this first writing, since a file that loads might be laid out
    // differently. What must hold is that write, read and write again gives the same bytes, so no
    // field is lost or altered on the way.
    const std::vector<uint8_t> first = written(dictionary);
    tarvo::testing::BytesReader again(first);
    tarvo::DataStream againStream = tarvo::streamFromReader(again.reader());
    tarvo::GvtDictionary reloaded;
    if (!tarvo::readGvtDictionary(&againStream, &reloaded)) {
        fuzz::fail("a written dictionary does not read back", int64_t(first.size()));
    }
    if (written(reloaded) != first) fuzz::fail("written twice, the bytes differ", 0);
    return 0;
}
