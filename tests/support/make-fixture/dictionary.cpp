// make-fixture dictionary OUT PICTURE.pgm...: a recognition dictionary whose target i is made
// from picture i at its own size, key 1000 + i.
// make-fixture pictures DIR COUNT: COUNT synthetic pictures DIR/picture-NN.pgm.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/make-fixture/commands.h"
#include "support/tarvo/dictionary_fixture.h"
#include "support/tarvo/recognition_scene.h"

namespace fixture {

namespace {

// Writes either a dictionary made from PGM pictures or a numbered series of synthetic pictures.
// Both commands return 2 for bad arguments and 1 for a file that fails, with a message on stderr.
// The dictionary's output is opened only after all pictures have loaded, so an unreadable picture
// leaves an existing file untouched.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that it runs even after a short write; its result counts because
    // buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int MakeDictionary(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<Picture> pictures;
    for (int i = 1; i < argc; ++i) {
        pictures.push_back(readPgm(argv[i]));
        if (pictures.back().width == 0) {
            std::fprintf(stderr, "make-fixture dictionary: %s is no 8-bit binary PGM\n", argv[i]);
            return 1;
        }
    }
    if (!writeFile(argv[0], writeDictionaryBytes(dictionaryFromPictures(pictures)))) {
        std::fprintf(stderr, "make-fixture dictionary: cannot write %s\n", argv[0]);
        return 1;
    }
    return 0;
}

int MakePictures(int argc, char** argv) {
    if (argc != 2) return 2;
    const int count = std::atoi(argv[1]);
    // atoi gives 0 for text without a number, which this range also refuses.
    if (count < 1 || count > 99) return 2;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/picture-%02d.pgm", i);
        const std::string path = std::string(argv[0]) + name;
        // File 00 is made with 1, file 01 with 2, so the arguments for a picture do not depend on
        // COUNT.
        if (!writePgm(path.c_str(), syntheticPictures(uint32_t(i + 1), 1)[0])) {
            std::fprintf(stderr, "make-fixture pictures: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace fixture
