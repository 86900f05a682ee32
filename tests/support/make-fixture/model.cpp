// make-fixture model OUT PICTURE.pgm: a target model file of physical width 1.0, built from a
// binary grey PGM picture with the builder's defaults.
#include <cstdio>
#include <string>
#include <vector>

#include "support/make-fixture/commands.h"
#include "support/tarvo/recognition_scene.h"
#include "tarvo/base/data_stream.h"
#include "tarvo/tracking/model/model_file.h"
#include "tarvo/tracking/training/model_builder.h"

namespace {

// Builds a model from one picture and saves it through a DataStream whose callback is this
// function. The callback gets the open FILE as its context and returns what fwrite took, so a
// short write shows as a smaller count. The output is opened only once the model exists, so a bad
// picture or a failed build leaves OUT untouched.
uint64_t writeFile(void* context, void* buffer, uint64_t bytes) {
    return std::fwrite(buffer, 1, bytes, static_cast<FILE*>(context));
}

}  // namespace

namespace fixture {

int MakeModel(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* outPath = argv[0];
    const char* picturePath = argv[1];
    const fixture::Picture picture = fixture::readPgm(picturePath);
    if (picture.pixels.empty()) {
        std::fprintf(stderr, "make-fixture: %s is not a binary 8-bit PGM picture\n", picturePath);
        return 1;
    }
    tarvo::Owned<tarvo::ModelData> model = tarvo::modelDataBuild(
        picture.pixels.data(), picture.width, picture.height, tarvo::ModelBuildOptions{});
    if (!model) {
        std::fprintf(stderr, "make-fixture: no model could be built from %s\n", picturePath);
        return 1;
    }
    // Set before the save, so that the header holds the width when the model is written.
    model->header_->physicalWidth_ = 1.0f;
    FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make-fixture: cannot write %s\n", outPath);
        return 1;
    }
    tarvo::DataStream stream{0, out, writeFile};
    const bool saved = tarvo::modelDataSave(model.get(), &stream, false, false);
    // The file is closed whether or not the save worked, and the result is kept apart because
    // buffered bytes may fail only here.
    const bool closed = std::fclose(out) == 0;
    if (!saved || !closed) {
        std::fprintf(stderr, "make-fixture: writing %s failed\n", outPath);
        return 1;
    }
    return 0;
}

}  // namespace fixture
