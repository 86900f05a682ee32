#include "tarvo/frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/tarvo/recognition_scene.h"

namespace fuzz {

const std::vector<uint8_t>& seedPictureFrame() {
    static const std::vector<uint8_t> frame = [] {
        const fixture::Picture picture = fixture::syntheticPictures(1, 1)[0];
        fixture::View view;
        view.scale = 400.0f / float(picture.height);
        view.rotation = 0.2f;
        return fixture::renderFrame(kFrameWidth, kFrameHeight, 128, {&picture},
                                    {fixture::viewHomography(picture, view)});
    }();
    return frame;
}

BytesReader::BytesReader(const uint8_t* bytes, size_t n) : data(bytes), size(n) {
    reader.context = this;
    reader.read = [](void* context, void* buffer, uint64_t wanted) -> uint64_t {
        auto& self = *static_cast<BytesReader*>(context);
        const uint64_t left = self.size - self.at;
        const uint64_t step = wanted < left ? wanted : left;
        if (step != 0) std::memcpy(buffer, self.data + self.at, step);
        self.at += step;
        return step;
    };
}

void fail(const char* what, int64_t value) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld)\n", what, static_cast<long long>(value));
    std::abort();
}

}  // namespace fuzz
