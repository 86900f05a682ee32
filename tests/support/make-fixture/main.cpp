// make-fixture: writes the data files that tests and demos read, through test support code
// that the libraries themselves do not contain.
//   make-fixture archive [options] OUT FOLDER
//   make-fixture model OUT PICTURE.pgm
//   make-fixture dictionary OUT PICTURE.pgm...
//   make-fixture pictures DIR COUNT
#include <cstdio>
#include <cstring>
#include <exception>

#include "support/make-fixture/commands.h"

namespace {

constexpr fixture::Command kCommands[] = {
    {"archive", "[--version 1|3] [--block-size N] [--flags N] [--plain] OUT FOLDER",
     fixture::MakeArchive},
    {"model", "OUT PICTURE.pgm", fixture::MakeModel},
    {"dictionary", "OUT PICTURE.pgm...", fixture::MakeDictionary},
    {"pictures", "DIR COUNT", fixture::MakePictures},
};

int Usage() {
    for (const fixture::Command& command : kCommands) {
        std::fprintf(stderr, "usage: make-fixture %s %s\n", command.name, command.usage);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    for (const fixture::Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) != 0) continue;
        try {
            const int status = command.run(argc - 2, argv + 2);
            if (status == 2) {
                std::fprintf(stderr, "usage: make-fixture %s %s\n", command.name, command.usage);
            }
            return status;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "make-fixture %s: %s\n", command.name, error.what());
            return 1;
        }
    }
    return Usage();
}
