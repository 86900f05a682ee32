// Quaternion: a Vector<float> view over four floats of its own, (w, x, y, z), by default the
// identity (1, 0, 0, 0). Copies point at their own storage; assignment copies four floats.
#pragma once

#include "tarvo/core/vector.h"

namespace tarvo {

class Quaternion : public Vector<float> {
public:
    Quaternion() : Quaternion(1.0f, 0.0f, 0.0f, 0.0f) {}
    Quaternion(float w, float x, float y, float z) : Vector<float>(storage_, 4) {
        storage_[0] = w;
        storage_[1] = x;
        storage_[2] = y;
        storage_[3] = z;
    }
    Quaternion(const Quaternion& src) : Quaternion(src[0], src[1], src[2], src[3]) {}
    Quaternion& operator=(const Quaternion& src) {
        if (this != &src) Vector<float>::operator=(src);
        return *this;
    }
    ~Quaternion() override = default;

    float w() const { return data_[0]; }
    float x() const { return data_[1]; }
    float y() const { return data_[2]; }
    float z() const { return data_[3]; }

private:
    float storage_[4];
};

}  // namespace tarvo
