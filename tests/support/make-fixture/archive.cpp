// make-fixture archive: packs every regular file below FOLDER into an archive at OUT, member
// paths relative to FOLDER. Defaults: version 3, 4096-byte blocks, sorted TOC, blocks
// compressed where that makes them shorter.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/make-fixture/commands.h"
#include "support/vesk2/archive_writer.h"

namespace fixture {

namespace {

// Turns command-line options into archive settings, packs the folder in memory and writes the
// result in one go. Options end at the first argument without a leading "--", after which exactly
// OUT and FOLDER must remain. Wrong usage returns 2, while a bad number or a failed write throws.
// Numbers are read with base 0, so 0x1000 and 4096 mean the same.
uint32_t Number(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // Rejects text without digits, trailing characters as in 12k, and -1, which strtoull wraps to
    // a huge value.
    if (end == text || *end != '\0' || value > UINT32_MAX) {
        throw std::invalid_argument(std::string("not a 32-bit number: ") + text);
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

int MakeArchive(int argc, char** argv) {
    using namespace vesk2::test;
    ArchiveOptions options;
    MemberStorage storage = MemberStorage::kCompressed;
    int i = 0;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (option == "--plain") {
            storage = MemberStorage::kPlain;
            options.manifestStorage = MemberStorage::kPlain;
            continue;
        }
        if (i + 1 >= argc) return 2;
        // The value is parsed before the option name is compared, so an unknown option with a
        // non-numeric value throws instead of returning 2.
        const uint32_t value = Number(argv[++i]);
        if (option == "--version") {
            if (value != 1 && value != 3) return 2;
            // The version goes into the upper 16 bits: 3 becomes 0x30000.
            options.version = value << 16;
        } else if (option == "--block-size") {
            options.blockSize = value;
        } else if (option == "--flags") {
            options.flags = value;
        } else {
            return 2;
        }
    }
    if (argc - i != 2) return 2;
    const WrittenArchive archive = WriteArchive(options, MembersFromFolder(argv[i + 1], storage));
    std::ofstream out(argv[i], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(archive.bytes.data()),
              static_cast<std::streamsize>(archive.bytes.size()));
    // Closing flushes the buffer, so a late write error is still seen by the test below.
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[i]);
    return 0;
}

}  // namespace fixture
