// Tracking accuracy over moving sequences, through the C interface on 1280 x 800 frames rendered
// at known poses over a cluttered background, with noise. For each sequence: the share of frames
// found, the share within 5 px (RMS distance of the target's four corners from the truth; a
// frame not found counts as outside), and the median and largest error of the found frames.
//
// The target is a generated picture, or each binary PGM of the folder named by
// TARVO_BENCH_PHOTOS.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <qel/tarvo.h>

#include "support/tarvo/picture.h"
#include "support/tarvo/pinhole_renderer.h"
#include "support/tarvo/tracking_scene.h"

namespace {

using tarvo::testing::Camera;
using tarvo::testing::Picture;
using tarvo::testing::Pose;
using tarvo::testing::readPgm;

constexpr int kFrames = 40;

struct Frame {
    Pose pose;
    float gain = 1.0f;     // light on the whole frame
    float covered = 0.0f;  // share of the target's outline box hidden from its left side
    int blur = 0;          // horizontal motion blur in pixels
};

struct Sequence {
    const char* name;
    std::function<Frame(double s)> at;  // s from 0 to 1
};

const double kStart = 1.6;

// Pixel shifts become sideways distances as pixels * distance / focal length: 640 px at 1.6 is 640
// * 1.6 / 823.6, about 1.24. The array must stay above `registration`, whose constructor reads it:
// both are initialised at run time, in the order of their declaration.
const Sequence kSequences[] = {
    {"scale 1 to 0.5",
     [](double s) { return Frame{tarvo::testing::lookAt(kStart * (1 + s), 0, 10, 0)}; }},
    {"half turn", [](double s) { return Frame{tarvo::testing::lookAt(kStart, 180 * s, 10, 0)}; }},
    {"tilt to 55", [](double s) { return Frame{tarvo::testing::lookAt(kStart, 10, 55 * s, 0)}; }},
    {"40 % covered",
     [](double s) {
         Frame f{tarvo::testing::lookAt(kStart, 5, 10, 0)};
         // Reaches 0.4 at s = 0.5 and stays there for the second half.
         f.covered = static_cast<float>(0.4 * std::min(1.0, 2 * s));
         return f;
     }},
    {"half out of view",
     // The target's centre moves to the frame's right edge.
     [](double s) {
         return Frame{tarvo::testing::lookAt(kStart, 0, 10, 0, s * kStart * 640 / 823.6)};
     }},
    {"light down to a third",
     [](double s) {
         Frame f{tarvo::testing::lookAt(kStart, 5, 15, 5)};
         f.gain = static_cast<float>(1.0 - s * 2.0 / 3.0);
         return f;
     }},
    {"15 px a frame, blurred",
     [](double s) {
         // Back and forth across the frame at 15 px per frame.
         const double px = 15.0 * kFrames * (s < 0.5 ? s : 1 - s) - 150;
         // px goes from -150 to 150 at s = 0.5 and back to -150. One frame is 1/39 of s, so it
         // moves the target by 600 / 39, about 15.4 px.
         Frame f{tarvo::testing::lookAt(kStart, 0, 10, 0, px * kStart / 823.6)};
         f.blur = s > 0 ? 15 : 0;  // blurred while it moves
         return f;
     }},
};

// Adds cover, blur, light and noise to a rendered frame, and the order matters: the cover comes
// before the blur so that its edge is blurred too, and the noise comes last so that the blur does
// not average it away. w and h are the size of the target picture, not of the frame.
void finish(Picture& frame, const Frame& f, const Camera& camera, const Pose& pose, int w, int h,
            std::mt19937& rng) {
    if (f.covered > 0) {
        const auto H = tarvo::testing::pictureToFrame(camera, pose, w, h);
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (auto c : {std::array<double, 2>{0, 0},
                       {double(w), 0},
                       {double(w), double(h)},
                       {0, double(h)}}) {
            const auto p = tarvo::testing::project(H, c[0], c[1]);
            x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]), y0 = std::min(y0, p[1]),
            y1 = std::max(y1, p[1]);
        }
        // Covers the left part of the upright box around the projected corners: with x0 = 400, x1
        // = 900 and covered = 0.4, xe is 600 and columns 400 to 599 are painted. The loops clip to
        // the frame, as corners may lie outside it.
        const int xe = static_cast<int>(x0 + f.covered * (x1 - x0));
        for (int y = std::max(0, int(y0)); y < std::min(frame.height, int(y1)); ++y) {
            for (int x = std::max(0, int(x0)); x < std::min(frame.width, xe); ++x) {
                frame.pixels[size_t(y) * frame.width + x] = 90;
            }
        }
    }
    if (f.blur > 1) {
        // The results need a row of their own because p still supplies the neighbours of the
        // pixels that follow.
        std::vector<uint8_t> row(size_t(frame.width));
        for (int y = 0; y < frame.height; ++y) {
            uint8_t* p = frame.pixels.data() + size_t(y) * frame.width;
            for (int x = 0; x < frame.width; ++x) {
                int sum = 0, n = 0;
                // Integer division makes a blur of 15 run from -7 to 7, which is 15 samples. At
                // the border the edge pixel is repeated, so n stays 15.
                for (int k = -f.blur / 2; k <= f.blur / 2; ++k) {
                    const int xx = std::clamp(x + k, 0, frame.width - 1);
                    sum += p[xx];
                    ++n;
                }
                row[size_t(x)] = static_cast<uint8_t>(sum / n);
            }
            std::copy(row.begin(), row.end(), p);
        }
    }
    std::uniform_int_distribution<int> noise(-4, 4);
    for (uint8_t& v : frame.pixels) {
        // A pixel of 90 at a gain of 1/3 becomes 30, then 26 to 34 with the noise. Clamping comes
        // before the cast, which would otherwise wrap 259 to 3.
        v = static_cast<uint8_t>(std::clamp(int(std::lround(v * f.gain)) + noise(rng), 0, 255));
    }
}

// Runs one sequence; counters describe it.
void runSequence(benchmark::State& state, const Picture& picture, const Sequence& sequence) {
    // The same camera renders the frames and projects both poses for the error. kSequences repeats
    // the focal length as 823.6, so the two have to change together.
    const Camera camera{1280, 800, 823.6337};
    const Picture background = tarvo::testing::makePicture(1280, 800, 7);
    std::mt19937 rng(1);
    for (auto _ : state) {
        tarvoInitialize(nullptr);
        uint32_t id = 0;
        if (tarvoCreateTargetFromImage(&id, picture.pixels.data(), uint32_t(picture.width),
                                       uint32_t(picture.height), 0, 0, picture.width,
                                       picture.height, 1.0f) != 0) {
            state.SkipWithError("the picture gives no target");
            tarvoTerminate();
            return;
        }
        tarvoTrackerAddTarget(id);
        tarvoTrackerStart(1);
        uint64_t stamp = 0;
        int found = 0, within = 0;
        std::vector<double> errors;
        // i = 10 still has s = 0 and is the first frame counted; i = 49 gives 39 / 39 = 1, the end
        // of the sequence.
        for (int i = 0; i < kFrames + 10; ++i) {
            // Ten frames at the start pose to find the target, then the sequence.
            const double s = i < 10 ? 0.0 : double(i - 10) / (kFrames - 1);
            const Frame f = sequence.at(s);
            Picture frame = tarvo::testing::render(camera, f.pose, picture, &background);
            finish(frame, f, camera, f.pose, picture.width, picture.height, rng);
            // The stamp rises with each frame, the ten opening ones included. record only points
            // at the pixels, so frame has to stay alive during the call.
            const TarvoFrame record = {0, 0, 0, ++stamp, frame.pixels.data()};
            tarvoTrackerProcessFrame(&record);
            if (i < 10) continue;
            TarvoTrackingResult r;
            tarvoTrackerGetResult(&r, id);
            // A missed frame adds no error, but found and within are divided by kFrames, so it
            // lowers both shares.
            if (r.status != TARVO_TRACKING_STATUS_FOUND) continue;
            const float q[4] = {r.orientation[0], r.orientation[3], r.orientation[2],
                                -r.orientation[1]};
            const double C[3] = {r.position[0], r.position[1], r.position[2]};
            const Pose seen = tarvo::testing::poseFrom(tarvo::testing::rotationOf(q), C);
            const double e = tarvo::testing::cornerRms(
                tarvo::testing::pictureToFrame(camera, seen, picture.width, picture.height),
                tarvo::testing::pictureToFrame(camera, f.pose, picture.width, picture.height),
                picture.width, picture.height);
            ++found;
            within += e < 5.0;
            errors.push_back(e);
        }
        tarvoTrackerStop();
        tarvoTrackerRemoveTarget(id);
        tarvoUnloadTarget(id);
        tarvoTerminate();
        // The median and the maximum are read by position, so they need this order. With 38 errors
        // the median is errors[19], the upper of the two middle ones; -1 stands for no frame
        // found.
        std::sort(errors.begin(), errors.end());
        state.counters["found%"] = 100.0 * found / kFrames;
        state.counters["within5px%"] = 100.0 * within / kFrames;
        state.counters["median_px"] = errors.empty() ? -1 : errors[errors.size() / 2];
        state.counters["max_px"] = errors.empty() ? -1 : errors.back();
    }
}

// Registers one benchmark for each pair of picture and sequence while globals are initialised, so
// that they exist when the benchmarks are run. The generated picture is used just when the
// variable is unset; a folder without a readable picture registers nothing.
struct Registration {
    Registration() {
        std::vector<std::pair<std::string, Picture>> pictures;
        if (const char* dir = std::getenv("TARVO_BENCH_PHOTOS")) {
            if (DIR* d = opendir(dir)) {
                while (dirent* e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (name.size() > 4 && name.substr(name.size() - 4) == ".pgm") {
                        Picture p = readPgm(std::string(dir) + "/" + name);
                        if (!p.pixels.empty()) pictures.emplace_back(name, std::move(p));
                    }
                }
                closedir(d);
            }
            std::sort(pictures.begin(), pictures.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
        } else {
            pictures.emplace_back("generated", tarvo::testing::makePicture(480, 360, 2024));
        }
        // Static because the lambdas keep references to the pictures and run after this
        // constructor has returned. It must not change once they are registered, or the references
        // would dangle.
        static std::vector<std::pair<std::string, Picture>> kept;
        kept = std::move(pictures);
        for (const auto& [name, picture] : kept) {
            for (const Sequence& sequence : kSequences) {
                // picture is captured through an initialiser because C++17 lambdas cannot capture
                // a structured binding by name. sequence refers to the element of kSequences
                // itself, so it stays valid after the loop.
                benchmark::RegisterBenchmark(
                    ("TrackingAccuracy/" + name + "/" + sequence.name).c_str(),
                    [&picture = picture, &sequence](benchmark::State& s) {
                        runSequence(s, picture, sequence);
                    })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
} registration;

}  // namespace
