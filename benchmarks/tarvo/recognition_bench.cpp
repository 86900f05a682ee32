// Recognition: the time of one frame, and how often targets are found over scales 0.5 to 1.5,
// rotations and tilts up to 45 degrees. The rates appear as counters: `found` is the share of
// views whose target is found (score 10 or more) with its centre, where the diagonals of its
// outline cross, within 8 pixels.
//
// Synthetic pictures are always measured. Photographs too when QEL_RECOGNITION_PHOTOS names a
// folder of 8-bit PGM files; each is scaled to 400 pixels on its longer side.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/tarvo/byte_streams.h"
#include "support/tarvo/recognition_scene.h"
#include "tarvo/recognition/dictionary/dictionary_file.h"
#include "tarvo/recognition/matching/binary_code.h"
#include "tarvo/recognition/pipeline/recognition_detector.h"

namespace {

using fixture::Picture;
using fixture::View;

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

// measure keeps error as a sum and divides it only at its end, so the field is a mean only in a
// Rate it has returned. Views stay 0 when the dictionary or the detector could not be set up.
struct Rate {
    int found = 0;
    int views = 0;
    double error = 0.0;  // mean centre error of the found ones
};

// Resizes by bilinear sampling: each output pixel is mapped back into p by dividing by s, and its
// four neighbours there are blended. An 800 x 600 picture with longer = 400 gives s = 0.5 and 400
// x 300, and output column 10 reads source column 20. Smaller pictures are enlarged the same way.
Picture scaledTo(const Picture& p, int32_t longer) {
    const double s = double(longer) / std::max(p.width, p.height);
    Picture out{int32_t(p.width * s), int32_t(p.height * s), {}};
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            // When enlarging, the last pixels map past the source: a width of 200 scaled to 400
            // puts column 399 at 199.5. Holding sx at 199 and x1 at the last column keeps the
            // reads inside pixels.
            const double sx = std::min(x / s, p.width - 1.0), sy = std::min(y / s, p.height - 1.0);
            const auto x0 = int32_t(sx), y0 = int32_t(sy);
            const int32_t x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            auto at = [&](int32_t xx, int32_t yy) {
                return double(p.pixels[size_t(yy) * p.width + xx]);
            };
            // The four weights add up to 1, so the result stays within 0 to 255. The added 0.5
            // makes the cast round instead of cutting off: 11.5 becomes 12.
            out.pixels[size_t(y) * out.width + x] =
                uint8_t((1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x1, y0) +
                        (1 - fx) * fy * at(x0, y1) + fx * fy * at(x1, y1) + 0.5);
        }
    }
    return out;
}

// Shows each picture `rounds` times, one view a frame, to a single detector. View v shows picture
// v % n, and a detection's model index is compared with that number, so the dictionary must hold
// its targets in the order of pictures. The views follow from v and the picture, which makes runs
// repeatable.
Rate measure(const std::vector<Picture>& pictures, const std::vector<uint8_t>& dictionaryBytes,
             int rounds) {
    fixture::MemoryReader reader(dictionaryBytes);
    tarvo::RecognitionDictionary dictionary;
    Rate rate;
    if (!tarvo::recognitionDictionaryLoad(&reader.stream, &dictionary)) return rate;
    // The detector is given the dictionary's address, so it is declared after the dictionary and
    // thus destroyed before it.
    tarvo::RecognitionDetector detector;
    if (!detector.init() || !detector.bindDictionary(&dictionary)) return rate;
    const int n = int(pictures.size());
    for (int v = 0; v < rounds * n; ++v) {
        const int t = v % n;
        View view;
        // 7 shares no factor with 11, nor 3 with 10, so eleven views in a row use each scale once
        // and ten in a row each tilt. View 1 has scale 1.2, view 2 scale 0.8. A pair of scale and
        // tilt returns after 110 views.
        view.scale = 0.5f + float((v * 7) % 11) * 0.1f;
        view.rotation = float(v) * 0.61f;
        view.tilt = float((v * 3) % 10) * 0.0873f;  // 0 to 45 degrees in steps of 5
        view.centreX = 500.0f + float(v % 3) * 140.0f;
        const std::vector<double> H = fixture::viewHomography(pictures[size_t(t)], view);
        const std::vector<uint8_t> frame =
            fixture::renderFrame(kWidth, kHeight, 128, {&pictures[size_t(t)]}, {H});
        // Counted before detection, so a frame on which detect fails lowers the share.
        ++rate.views;
        if (!detector.detect(frame.data(), kWidth, kHeight)) continue;
        const std::vector<double> truth = fixture::mappedCorners(pictures[size_t(t)], H);
        // Detections are searched by modelIndex, not looked up at t. A different target reported
        // on the frame is passed over and does not count against the rate.
        for (int32_t i = 0; i < dictionary.targets->count; ++i) {
            const tarvo::TargetDetection& d = detector.detections[size_t(i)];
            if (d.modelIndex != t || d.score < 10.0f) continue;
            const double e = fixture::centreDistance(d.corners, truth);
            if (e <= 8.0) {
                ++rate.found;
                rate.error += e;
            }
        }
    }
    if (rate.found > 0) rate.error /= rate.found;
    return rate;
}

// No views gives a share of 0 instead of a division by zero. centre_px is also 0 when nothing was
// found, so it has to be read together with found.
void report(benchmark::State& state, const Rate& rate) {
    state.counters["views"] = rate.views;
    state.counters["found"] = rate.views > 0 ? double(rate.found) / rate.views : 0.0;
    state.counters["centre_px"] = rate.error;
}

void BM_RecognitionRateSynthetic(benchmark::State& state) {
    Rate rate;
    for (auto _ : state) {
        // The time covers loading the dictionary and rendering the frames as well as detection, so
        // it is not the time of one recognition.
        rate = measure(fixture::standardPictures(), fixture::standardDictionaryBytes(), 3);
    }
    report(state, rate);
}
BENCHMARK(BM_RecognitionRateSynthetic)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RecognitionRatePhotos(benchmark::State& state) {
    const char* folder = std::getenv("QEL_RECOGNITION_PHOTOS");
    std::vector<Picture> pictures;
    if (folder != nullptr) {
        if (DIR* dir = opendir(folder)) {
            std::vector<std::string> names;
            while (dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.substr(name.size() - 4) == ".pgm")
                    names.push_back(name);
            }
            closedir(dir);
            // readdir returns names in no fixed order. A picture's index decides its views, so
            // sorting gives the same folder the same views on each run.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                const Picture p = fixture::readPgm((std::string(folder) + "/" + name).c_str());
                if (p.width > 0) pictures.push_back(scaledTo(p, 400));
            }
        }
    }
    if (pictures.empty()) {
        state.SkipWithError("set QEL_RECOGNITION_PHOTOS to a folder of PGM files");
        for (auto _ : state) {
        }
        return;
    }
    // Built from the same vector that measure gets, so that model t is picture t, and outside the
    // loop, so that it is not timed.
    const std::vector<uint8_t> bytes =
        writeDictionaryBytes(fixture::dictionaryFromPictures(pictures));
    Rate rate;
    for (auto _ : state) rate = measure(pictures, bytes, 6);
    report(state, rate);
}
BENCHMARK(BM_RecognitionRatePhotos)->Iterations(1)->Unit(benchmark::kMillisecond);

// How selective the code test is at the Hamming limit: the share of true matches (a model
// keypoint seen within 3 pixels of where the view puts it, closer than the matcher's distance
// limit) whose codes pass, and the share of all model and frame pairs that pass.
void BM_PairTestSelectivity(benchmark::State& state) {
    fixture::MemoryReader reader(fixture::standardDictionaryBytes());
    tarvo::RecognitionDictionary dictionary;
    tarvo::recognitionDictionaryLoad(&reader.stream, &dictionary);
    tarvo::RecognitionDetector detector;
    detector.init();
    detector.bindDictionary(&dictionary);
    const tarvo::RecognitionDatabase& db = *dictionary.database;
    uint64_t truePairs = 0, truePassing = 0, allPairs = 0, allPassing = 0;
    for (auto _ : state) {
        for (int t = 0; t < 24; t += 3) {
            const Picture& p = fixture::standardPictures()[size_t(t)];
            View view;
            view.scale = 0.7f + 0.1f * float(t % 5);
            view.rotation = 0.4f * float(t);
            const std::vector<double> H = fixture::viewHomography(p, view);
            const std::vector<uint8_t> frame =
                fixture::renderFrame(kWidth, kHeight, 128, {&p}, {H});
            detector.detect(frame.data(), kWidth, kHeight);
            // describer and work are read for the results of the detect call above. records[j] and
            // work->codes[j] belong to the same frame keypoint, as model[i] and codes[i] belong to
            // the same model keypoint; the loops rely on these shared indexes.
            const tarvo::KeypointDescriber& d = *detector.describer;
            int32_t count = 0;
            tarvo::modelKeypointSetGetCount(*db.keypointSet, t, count);
            const tarvo::KeypointRecord* model =
                tarvo::modelKeypointSetGetKeypoints(*db.keypointSet, t);
            const tarvo::BinaryCode* codes = db.codes->perTarget[size_t(t)];
            for (int32_t i = 0; i < count; ++i) {
                double u = 0, v = 0;
                fixture::mapPoint(H, model[i].geometry.m_srcX, model[i].geometry.m_srcY, u, v);
                for (int32_t j = 0; j < d.recordCount; ++j) {
                    const tarvo::KeypointRecord& q = d.records[size_t(j)];
                    // Tested and counted before the two filters below, because all_pass is taken
                    // over all pairs, the true ones included.
                    const bool pass =
                        tarvo::hammingDistance(codes[i], detector.work->codes[size_t(j)]) <= 64;
                    ++allPairs;
                    allPassing += pass;
                    if (std::hypot(q.geometry.m_srcX - u, q.geometry.m_srcY - v) > 3.0) continue;
                    float sum = 0;
                    for (int k = 0; k < 128; ++k) {
                        sum += (model[i].descriptor[k] - q.descriptor[k]) *
                               (model[i].descriptor[k] - q.descriptor[k]);
                    }
                    // The limit is on the mean squared difference per component: a sum of 0.32
                    // gives 0.0025 and counts, a sum of 0.4 gives 0.0031 and does not.
                    if (sum / 128.0f >= 0.003f) continue;
                    ++truePairs;
                    truePassing += pass;
                }
            }
        }
    }
    state.counters["true_pass"] = truePairs > 0 ? double(truePassing) / double(truePairs) : 0.0;
    state.counters["all_pass"] = allPairs > 0 ? double(allPassing) / double(allPairs) : 0.0;
    state.counters["true_pairs"] = double(truePairs);
}
BENCHMARK(BM_PairTestSelectivity)->Iterations(1)->Unit(benchmark::kMillisecond);

// One 1280 x 800 frame with one target against the 24-target dictionary.
void BM_RecognizeFrame(benchmark::State& state) {
    fixture::MemoryReader reader(fixture::standardDictionaryBytes());
    tarvo::RecognitionDictionary dictionary;
    tarvo::recognitionDictionaryLoad(&reader.stream, &dictionary);
    tarvo::RecognitionDetector detector;
    detector.init();
    detector.bindDictionary(&dictionary);
    const Picture& p = fixture::standardPictures()[5];
    // Rendered once before the loop, so only detect is timed. The frame never changes, so the
    // counters read after the loop describe the work behind that time.
    const std::vector<uint8_t> frame =
        fixture::renderFrame(kWidth, kHeight, 128, {&p}, {fixture::viewHomography(p, View{})});
    for (auto _ : state) benchmark::DoNotOptimize(detector.detect(frame.data(), kWidth, kHeight));
    state.counters["keypoints"] = detector.work->keypointCount;
    state.counters["records"] = detector.describer->recordCount;
}
BENCHMARK(BM_RecognizeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
