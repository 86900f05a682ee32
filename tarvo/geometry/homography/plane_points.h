// Small operations on 2-D points of an image plane, (x, y) as two floats, for the outlines that
// the view synthesiser and the estimator's checks work with.
#pragma once

namespace tarvo {

struct PlanePoint {
    float x = 0.0f;
    float y = 0.0f;
};

inline PlanePoint pointDifference(PlanePoint a, PlanePoint b) {
    return {a.x - b.x, a.y - b.y};
}

inline PlanePoint pointSum(PlanePoint a, PlanePoint b) {
    return {a.x + b.x, a.y + b.y};
}

// a.x·b.y − a.y·b.x: positive when b lies counter-clockwise of a in a y-up frame.
inline float pointCross(PlanePoint a, PlanePoint b) {
    return a.x * b.y - a.y * b.x;
}

// True when p lies on the inner side of (or on) each edge (a, b), (b, c), (c, d), (d, a) of the
// quadrilateral: for an edge from P to Q, (p − P).x·(Q − P).y − (p − P).y·(Q − P).x >= 0. The
// edges are tested in that order and the first negative value gives false, so a NaN point or a
// NaN corner passes an edge.
inline bool pointInQuad(PlanePoint p, PlanePoint a, PlanePoint b, PlanePoint c, PlanePoint d) {
    const PlanePoint corners[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        const PlanePoint start = corners[i];
        const PlanePoint end = corners[(i + 1) % 4];
        const PlanePoint fromStart = pointDifference(p, start);
        const PlanePoint edge = pointDifference(end, start);
        if (fromStart.x * edge.y - fromStart.y * edge.x < 0.0f) return false;
    }
    return true;
}

}  // namespace tarvo
