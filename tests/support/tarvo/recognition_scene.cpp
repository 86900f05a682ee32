/*
 * Builds the pictures, views and dictionaries that recognition is tested on. syntheticPicture
 * draws targets, viewHomography and renderFrame place them in a camera frame, and mappedCorners
 * with centreDistance compare a found outline with the true one. For dictionaries,
 * pictureKeypoints runs the library's detector and describer over each picture and keeps a spread
 * selection, which buildFixtureDictionary turns into a dictionary. The standard pictures and
 * dictionary bytes are built once, on first use, and shared by all callers.
 */
#include "support/tarvo/recognition_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "tarvo/recognition/pipeline/keypoint_describer.h"
#include "tarvo/recognition/pipeline/scale_space_detector.h"

namespace fixture {

namespace {

struct Shape {
    bool circle = false;
    double cx = 0, cy = 0, r = 0;
    std::vector<double> xs, ys;  // convex polygon, counter-clockwise
    uint8_t grey = 0;

    bool contains(double x, double y) const {
        if (circle) return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
        for (size_t i = 0; i < xs.size(); ++i) {
            const size_t j = (i + 1) % xs.size();
            // The cross product is negative when the point lies to the right of an edge, so a
            // point is inside when no edge rejects it; points on an edge count as inside. This
            // depends on the corners being listed by increasing angle.
            if ((xs[j] - xs[i]) * (y - ys[i]) - (ys[j] - ys[i]) * (x - xs[i]) < 0) return false;
        }
        return true;
    }
};

}  // namespace

Picture syntheticPicture(uint32_t seed, int32_t width, int32_t height) {
    // The product wraps modulo 2^32, and as the multiplier is odd, different seeds stay different
    // while neighbouring ones end up far apart.
    std::mt19937 random(seed * 2654435761u + 17u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Shape> shapes;
    const int count = 45;
    for (int s = 0; s < count; ++s) {
        Shape shape;
        shape.grey = uint8_t(20 + 215 * unit(random));
        shape.cx = width * unit(random);
        shape.cy = height * unit(random);
        // Sizes run from 3 to 15 percent of the shorter side, about 7 to 36 pixels for 320 x 240.
        const double size = (0.03 + 0.12 * unit(random)) * std::min(width, height);
        if (unit(random) < 0.3) {
            shape.circle = true;
            shape.r = size;
        } else {
            const int corners = unit(random) < 0.5 ? 3 : 4;
            const double start = 2 * M_PI * unit(random);
            for (int k = 0; k < corners; ++k) {
                // Each corner stays between 0.2 and 0.8 of its own sector, so the angles increase
                // in the order contains() needs and two corners never coincide.
                const double a = start + 2 * M_PI * (k + 0.2 + 0.6 * unit(random)) / corners;
                const double r = size * (0.6 + 0.8 * unit(random));
                shape.xs.push_back(shape.cx + r * std::cos(a));
                shape.ys.push_back(shape.cy + r * std::sin(a));
            }
        }
        shapes.push_back(shape);
    }
    const double gx = 60 * unit(random), gy = 60 * unit(random);
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The gradient stays between 100 and 220, so areas without shapes are not flat. The
            // last shape that contains the pixel centre decides its grey.
            double v = 100 + gx * x / width + gy * y / height;
            for (const Shape& shape : shapes) {
                if (shape.contains(x + 0.5, y + 0.5)) v = shape.grey;
            }
            p.pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
    return p;
}

// Any failure, be it a missing file, another format, a maximum other than 255 or too few pixels,
// returns an empty picture of size 0 x 0. The size is set only after all pixels have been read.
Picture readPgm(const char* path) {
    Picture p;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return p;
    int w = 0, h = 0, maxValue = 0;
    // fgetc takes the single whitespace byte that separates the header from the pixels; a space in
    // the fscanf format instead could swallow pixels whose values look like whitespace.
    if (std::fscanf(f, "P5 %d %d %d", &w, &h, &maxValue) == 3 && maxValue == 255 && w > 0 &&
        h > 0 && std::fgetc(f) != EOF) {
        p.pixels.resize(size_t(w) * size_t(h));
        if (std::fread(p.pixels.data(), 1, p.pixels.size(), f) == p.pixels.size()) {
            p.width = w;
            p.height = h;
        } else {
            p.pixels.clear();
        }
    }
    std::fclose(f);
    return p;
}

bool writePgm(const char* path, const Picture& picture) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P5\n%d %d\n255\n", picture.width, picture.height);
    const bool ok =
        std::fwrite(picture.pixels.data(), 1, picture.pixels.size(), f) == picture.pixels.size();
    // fclose comes first in the condition so that the file is closed even after a failed write,
    // and so that an error while flushing also counts.
    return std::fclose(f) == 0 && ok;
}

std::vector<double> viewHomography(const Picture& picture, const View& view) {
    // Picture pixels to a plane centred on the picture, scaled and turned.
    const double c = std::cos(view.rotation) * view.scale, s = std::sin(view.rotation) * view.scale;
    const double hw = picture.width / 2.0, hh = picture.height / 2.0;
    // The offsets move the picture's centre to the origin, so scale and rotation act about it. The
    // matrix P then sends the origin to (centreX, centreY) whatever the tilt. For a 320 x 240
    // picture with scale 1, no rotation or tilt and centre (320, 240), corner (0, 0) lands on
    // (160, 120).
    const double B[9] = {c, -s, -c * hw + s * hh, s, c, -s * hw - c * hh, 0, 0, 1};
    // The plane tilted about its x axis and seen by a pinhole camera from `focal` away.
    const double f = view.focal, st = std::sin(view.tilt), ct = std::cos(view.tilt);
    const double P[9] = {f,
                         view.centreX * st,
                         view.centreX * f,
                         0,
                         f * ct + view.centreY * st,
                         view.centreY * f,
                         0,
                         st,
                         f};
    // P times B, row by row, so B acts on a picture point first.
    std::vector<double> H(9, 0.0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) H[size_t(3 * i + j)] += P[3 * i + k] * B[3 * k + j];
        }
    }
    return H;
}

void mapPoint(const std::vector<double>& H, double x, double y, double& u, double& v) {
    const double w = H[6] * x + H[7] * y + H[8];
    u = (H[0] * x + H[1] * y + H[2]) / w;
    v = (H[3] * x + H[4] * y + H[5]) / w;
}

// Picture n is placed by homography n, so there must be at least as many homographies as pictures.
// Where pictures overlap, the later one covers the earlier.
std::vector<uint8_t> renderFrame(int32_t width, int32_t height, uint8_t background,
                                 const std::vector<const Picture*>& pictures,
                                 const std::vector<std::vector<double>>& homographies) {
    std::vector<uint8_t> frame(size_t(width) * size_t(height), background);
    for (size_t n = 0; n < pictures.size(); ++n) {
        const Picture& p = *pictures[n];
        const std::vector<double>& H = homographies[n];
        // The inverse by the adjugate; the scale does not matter.
        const double inv[9] = {
            H[4] * H[8] - H[5] * H[7], H[2] * H[7] - H[1] * H[8], H[1] * H[5] - H[2] * H[4],
            H[5] * H[6] - H[3] * H[8], H[0] * H[8] - H[2] * H[6], H[2] * H[3] - H[0] * H[5],
            H[3] * H[7] - H[4] * H[6], H[1] * H[6] - H[0] * H[7], H[0] * H[4] - H[1] * H[3]};
        for (int32_t v = 0; v < height; ++v) {
            for (int32_t u = 0; u < width; ++u) {
                const double w = inv[6] * u + inv[7] * v + inv[8];
                const double x = (inv[0] * u + inv[1] * v + inv[2]) / w;
                const double y = (inv[3] * u + inv[4] * v + inv[5]) / w;
                // Written as a negated condition so that NaN, which fails every comparison, is
                // skipped as well; converting it to an integer below would be undefined.
                if (!(x >= 0 && y >= 0 && x <= p.width - 1 && y <= p.height - 1)) continue;
                const auto x0 = int32_t(x), y0 = int32_t(y);
                // On the last column or row the neighbour is clamped to the pixel itself, where
                // its weight is zero anyway.
                const int32_t x1 = std::min(x0 + 1, p.width - 1),
                              y1 = std::min(y0 + 1, p.height - 1);
                const double fx = x - x0, fy = y - y0;
                auto at = [&](int32_t xx, int32_t yy) {
                    return double(p.pixels[size_t(yy) * size_t(p.width) + size_t(xx)]);
                };
                const double value = (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x1, y0) +
                                     (1 - fx) * fy * at(x0, y1) + fx * fy * at(x1, y1);
                frame[size_t(v) * size_t(width) + size_t(u)] = uint8_t(value + 0.5);
            }
        }
    }
    return frame;
}

std::vector<double> mappedCorners(const Picture& picture, const std::vector<double>& H) {
    // The corners go (0, 0), (0, height), (width, height), (width, 0), so that corners 0 and 2 are
    // opposite, as diagonalsCross expects.
    const double xs[4] = {0, 0, double(picture.width), double(picture.width)};
    const double ys[4] = {0, double(picture.height), double(picture.height), 0};
    std::vector<double> out(8);
    for (int k = 0; k < 4; ++k)
        mapPoint(H, xs[k], ys[k], out[size_t(2 * k)], out[size_t(2 * k + 1)]);
    return out;
}

namespace {

// Where the diagonals c0 c2 and c1 c3 of an outline cross.
void diagonalsCross(const double* c, double& x, double& y) {
    const double ax = c[4] - c[0], ay = c[5] - c[1], bx = c[6] - c[2], by = c[7] - c[3];
    const double den = ax * by - ay * bx;
    // s is how far along c0 c2 the crossing lies: the square (0,0), (0,2), (2,2), (2,0) gives den
    // = -8 and s = 0.5, hence (1, 1). Parallel diagonals have no single crossing, and the middle
    // of c0 c2 stands in.
    const double s = den != 0 ? ((c[2] - c[0]) * by - (c[3] - c[1]) * bx) / den : 0.5;
    x = c[0] + s * ax;
    y = c[1] + s * ay;
}

}  // namespace

// A homography keeps straight lines straight, so the crossing of the diagonals is the image of the
// picture's centre even under tilt, which the mean of the corners is not. It also does not depend
// on which corner an outline starts with.
double centreDistance(const float* corners, const std::vector<double>& truth) {
    double found[8];
    for (int k = 0; k < 8; ++k) found[k] = corners[k];
    double fx = 0, fy = 0, tx = 0, ty = 0;
    diagonalsCross(found, fx, fy);
    diagonalsCross(truth.data(), tx, ty);
    return std::hypot(fx - tx, fy - ty);
}

// Detects corners, describes them, sorts the records into buckets by place and layer, thins each
// bucket and then draws from the buckets in turn until 128 are taken or none are left.
TargetKeypoints pictureKeypoints(const Picture& picture, uint64_t key) {
    using tarvo::DetectedKeypoint;
    tarvo::ScaleSpaceDetector detector;
    detector.threshold = 6.0f;
    detector.setCellSize(100, 100);
    std::vector<DetectedKeypoint> corners(4096);
    int32_t n = 0;
    detector.detect(picture.pixels.data(), picture.width, picture.height, 1, corners.data(), n,
                    4096);
    tarvo::KeypointDescriber describer(8192);
    describer.describeKeypointsTabled(corners.data(), n, detector.scaleLayers(),
                                      detector.builtLayers(), picture.width, picture.height, 0);

    // Buckets of a 4 x 4 grid times the layer classes {1}, {2}, {3}, {4, 5, 6}, each by score.
    struct Candidate {
        float score;
        int32_t record;
    };
    std::vector<std::vector<Candidate>> buckets(64);
    for (int32_t j = 0; j < describer.recordCount; ++j) {
        const tarvo::KeypointRecord& r = describer.records[size_t(j)];
        // records and oriented are parallel: index j is the same keypoint in both.
        const DetectedKeypoint& k = describer.oriented[size_t(j)];
        // x = 200 in a picture 320 wide gives 2.5, so column 2; the clamp keeps a point on the far
        // edge in column 3.
        const int gx = std::clamp(int(r.geometry.m_srcX * 4 / picture.width), 0, 3);
        const int gy = std::clamp(int(r.geometry.m_srcY * 4 / picture.height), 0, 3);
        const int layerClass = std::clamp(k.layer, 1, 4) - 1;
        // Row 1, column 2 and layer class 3 give bucket (1 * 4 + 2) * 4 + 3 = 27; the highest is
        // 63.
        buckets[size_t((gy * 4 + gx) * 4 + layerClass)].push_back({k.score, j});
    }
    std::vector<std::vector<int32_t>> kept(64);
    for (size_t b = 0; b < buckets.size(); ++b) {
        // The stable sort leaves equal scores in record order, so the same records always give the
        // same selection.
        std::stable_sort(buckets[b].begin(), buckets[b].end(),
                         [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
        for (const Candidate& c : buckets[b]) {
            const tarvo::KeypointGeometry& g = describer.records[size_t(c.record)].geometry;
            // The strongest candidates come first, so of two closer than 3 pixels the weaker is
            // dropped. Only keypoints of the same bucket are compared, so close ones across a cell
            // border or in different layer classes both stay.
            bool near = false;
            for (int32_t other : kept[b]) {
                const tarvo::KeypointGeometry& o = describer.records[size_t(other)].geometry;
                near = near || std::hypot(g.m_srcX - o.m_srcX, g.m_srcY - o.m_srcY) < 3.0f;
            }
            if (!near) kept[b].push_back(c.record);
        }
    }
    TargetKeypoints target{key, uint32_t(picture.width), uint32_t(picture.height), {}};
    // Round r takes the r-th best of each bucket, so every bucket gives its best before any gives
    // a second, and strong texture in one cell cannot use up the quota. With all 64 buckets
    // filled, two rounds make 128.
    for (size_t round = 0; target.keypoints.size() < 128; ++round) {
        bool any = false;
        for (size_t b = 0; b < kept.size() && target.keypoints.size() < 128; ++b) {
            if (round >= kept[b].size()) continue;
            any = true;
            const tarvo::KeypointRecord& r = describer.records[size_t(kept[b][round])];
            FixtureKeypoint k;
            const tarvo::KeypointGeometry& g = r.geometry;
            const float geometry[6] = {g.m_srcX, g.m_srcY,       g.m_scl,
                                       g.m_ori,  g.m_center_ori, g.m_center_offset};
            std::copy(geometry, geometry + 6, k.geometry);
            k.descriptor.assign(r.descriptor, r.descriptor + 128);
            k.radius = r.supportRadius;
            target.keypoints.push_back(std::move(k));
        }
        // A round that adds nothing means all buckets are used up. Without this exit a picture
        // with fewer than 128 keypoints would loop forever.
        if (!any) break;
    }
    return target;
}

FixtureDictionary dictionaryFromPictures(const std::vector<Picture>& pictures, uint32_t seed) {
    std::vector<TargetKeypoints> targets;
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Keys follow the order of the pictures, so picture 3 has key 1003.
        targets.push_back(pictureKeypoints(pictures[i], 1000 + i));
    }
    return buildFixtureDictionary(targets, seed);
}

std::vector<Picture> syntheticPictures(uint32_t first, int count) {
    std::vector<Picture> pictures;
    for (int i = 0; i < count; ++i) {
        // Widths cycle through 320 to 384 and heights through 240 to 276, so a size recurs only
        // after 20 pictures. Index 6 gives 336 x 264.
        pictures.push_back(
            syntheticPicture(first + uint32_t(i), 320 + 16 * (i % 5), 240 + 12 * (i % 4)));
    }
    return pictures;
}

const std::vector<Picture>& standardPictures() {
    // Allocated once and never freed, so the reference stays valid even while other static objects
    // are being destroyed.
    static const auto* pictures = new std::vector<Picture>(syntheticPictures(1, 24));
    return *pictures;
}

const std::vector<uint8_t>& standardDictionaryBytes() {
    // Made from standardPictures(), so target i of the dictionary is picture i of that list. The
    // first call carries the whole cost of detection and clustering.
    static const auto* bytes =
        new std::vector<uint8_t>(writeDictionaryBytes(dictionaryFromPictures(standardPictures())));
    return *bytes;
}

}  // namespace fixture
