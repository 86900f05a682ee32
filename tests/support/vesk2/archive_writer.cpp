#include "support/vesk2/archive_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "vesk2/core/md5.h"
#include "vesk2/filters/big_endian.h"

namespace vesk2::test {

namespace {

constexpr uint64_t kMax40 = (uint64_t{1} << 40) - 1;

struct Entry {
    const std::vector<uint8_t>* data;
    MemberStorage storage;
    WrittenMember* written;
    std::vector<std::vector<uint8_t>> blocks;  // stored bytes of each block, or the whole data
};

std::string ListedPath(const std::string& path, uint32_t flags) {
    const size_t start = path.find_first_not_of('/');
    std::string bare = start == std::string::npos ? std::string() : path.substr(start);
    return (flags & kKobelFlagAbsolutePaths) != 0 ? "/" + bare : bare;
}

void DigestOf(const std::string& listed, uint32_t flags, uint8_t (&digest)[kKobelDigestSize]) {
    std::string text = listed;
    if ((flags & kKobelFlagIgnoreCase) != 0) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    MD5Digest(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
              digest);
}

std::vector<uint8_t> Deflate(const uint8_t* data, size_t size) {
    uLongf length = compressBound(size);
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, data, size, Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not compress a block");
    }
    out.resize(length);
    return out;
}

// Splits a member into stored blocks and records how each is stored. A zlib stream is used
// only when its size cannot be read as a plain block: 0, blockSize, or, for the last block,
// the member length mod blockSize, and only when the size fits the table.
void EncodeBlocks(const ArchiveOptions& options, uint8_t sizeWidth, Entry& entry) {
    const std::vector<uint8_t>& data = *entry.data;
    WrittenMember& written = *entry.written;
    if (entry.storage == MemberStorage::kWhole) {
        entry.blocks.push_back(data);
        return;
    }
    const uint64_t bs = options.blockSize;
    const uint64_t limit = sizeWidth == 4 ? uint64_t{1} << 32 : uint64_t{1} << (8 * sizeWidth);
    const uint64_t tail = data.size() % bs;
    for (uint64_t start = 0; start < data.size(); start += bs) {
        const uint64_t size = std::min<uint64_t>(bs, data.size() - start);
        const bool last = start + size == data.size();
        std::vector<uint8_t> plain(data.begin() + static_cast<ptrdiff_t>(start),
                                   data.begin() + static_cast<ptrdiff_t>(start + size));
        bool compress = false;
        std::vector<uint8_t> stream;
        if (entry.storage != MemberStorage::kPlain) {
            stream = Deflate(plain.data(), plain.size());
            const uint64_t s = stream.size();
            const bool readsAsPlain = s == 0 || s == bs || (last && s == tail);
            compress = !readsAsPlain && s < limit &&
                       (entry.storage == MemberStorage::kCompressedAlways || s < size);
        }
        if (compress) {
            written.storedSizes.push_back(static_cast<uint32_t>(stream.size()));
            entry.blocks.push_back(std::move(stream));
        } else {
            const bool full = size == bs;
            const bool zero = full && (options.fullPlainAsZero || bs >= limit);
            written.storedSizes.push_back(zero ? 0 : static_cast<uint32_t>(size));
            entry.blocks.push_back(std::move(plain));
        }
        written.compressed.push_back(compress);
    }
}

}  // namespace

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

WrittenArchive WriteArchive(const ArchiveOptions& options,
                            const std::vector<ArchiveMember>& members) {
    if (options.tocEntrySize < kKobelMinTocEntrySize) {
        throw std::invalid_argument("TOC entries hold at least 30 bytes");
    }
    if (options.blockSize == 0) throw std::invalid_argument("block size 0");
    WrittenArchive archive;
    archive.members.resize(members.size() + 1);

    std::string manifest;
    for (size_t i = 0; i < members.size(); ++i) {
        WrittenMember& written = archive.members[i];
        written.listedPath = ListedPath(members[i].path, options.flags);
        DigestOf(written.listedPath, options.flags, written.digest);
        manifest += written.listedPath + "\n";
    }
    if (options.manifestText) manifest = *options.manifestText;
    const std::vector<uint8_t> manifestBytes(manifest.begin(), manifest.end());
    WrittenMember& manifestWritten = archive.members.back();
    std::memset(manifestWritten.digest, 0, sizeof(manifestWritten.digest));

    std::vector<Entry> entries;
    for (size_t i = 0; i < members.size(); ++i) {
        entries.push_back({&members[i].data, members[i].storage, &archive.members[i], {}});
    }
    const Entry manifestEntry{&manifestBytes, options.manifestStorage, &manifestWritten, {}};
    if ((options.flags & kKobelFlagTocSorted) != 0) {
        entries.push_back(manifestEntry);
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return std::memcmp(a.written->digest, b.written->digest, kKobelDigestSize) < 0;
        });
    } else {
        const size_t at = std::min(options.manifestPosition, entries.size());
        entries.insert(entries.begin() + static_cast<ptrdiff_t>(at), manifestEntry);
    }

    const uint8_t sizeWidth = KobelSizeWidth(options.blockSize);
    uint64_t blocks = 0;
    for (Entry& entry : entries) {
        EncodeBlocks(options, sizeWidth, entry);
        if (entry.storage == MemberStorage::kWhole) {
            entry.written->firstBlock = kKobelStoredWhole;
        } else {
            if (blocks >= kKobelStoredWhole) throw std::invalid_argument("too many blocks");
            entry.written->firstBlock = static_cast<uint32_t>(blocks);
            blocks += entry.blocks.size();
        }
        if (entry.data->size() > kMax40) throw std::invalid_argument("member too long");
    }

    const bool version1 = options.version < kKobelVersion3;
    const uint64_t headerSize = version1 ? kKobelHeaderSizeV1 : kKobelHeaderSizeV3;
    const uint64_t entriesBytes = uint64_t{options.tocEntrySize} * entries.size();
    const uint64_t tocLength = entriesBytes + blocks * sizeWidth;
    const uint64_t storedTocLength = version1 ? tocLength + headerSize : tocLength;
    if (storedTocLength > UINT32_MAX) throw std::invalid_argument("TOC too long");
    archive.tocOffset = headerSize;
    archive.tocLength = tocLength;
    archive.blockCount = blocks;

    uint64_t offset = headerSize + tocLength;
    for (Entry& entry : entries) {
        entry.written->offset = offset;
        for (const std::vector<uint8_t>& block : entry.blocks) offset += block.size();
        if (entry.written->offset > kMax40) throw std::invalid_argument("archive too long");
    }

    std::vector<uint8_t>& out = archive.bytes;
    out.assign(headerSize + tocLength, 0);
    uint8_t* header = out.data();
    StoreBigEndian(header + offsetof(KobelStoredHeader, magic), 4, kKobelMagic);
    StoreBigEndian(header + offsetof(KobelStoredHeader, version), 4, options.version);
    StoreBigEndian(header + offsetof(KobelStoredHeader, compression), 4, options.compression);
    StoreBigEndian(header + offsetof(KobelStoredHeader, tocLength), 4, storedTocLength);
    StoreBigEndian(header + offsetof(KobelStoredHeader, tocEntrySize), 4, options.tocEntrySize);
    StoreBigEndian(header + offsetof(KobelStoredHeader, tocEntryCount), 4, entries.size());
    StoreBigEndian(header + offsetof(KobelStoredHeader, blockSize), 4, options.blockSize);
    StoreBigEndian(header + offsetof(KobelStoredHeader, flags), 4, options.flags);
    if (!version1) {
        StoreBigEndian(header + offsetof(KobelStoredHeader, headerSize), 8, headerSize);
        StoreBigEndian(header + offsetof(KobelStoredHeader, tocSize), 8, tocLength);
    }

    uint8_t* toc = out.data() + headerSize;
    uint8_t* table = toc + entriesBytes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const WrittenMember& written = *entries[i].written;
        uint8_t* entry = toc + i * options.tocEntrySize;
        std::memcpy(entry + offsetof(KobelStoredTocEntry, digest), written.digest,
                    kKobelDigestSize);
        StoreBigEndian(entry + offsetof(KobelStoredTocEntry, firstBlock), 4, written.firstBlock);
        StoreBigEndian(entry + offsetof(KobelStoredTocEntry, length), 5, entries[i].data->size());
        StoreBigEndian(entry + offsetof(KobelStoredTocEntry, offset), 5, written.offset);
        std::memset(entry + kKobelMinTocEntrySize, 0xA5,
                    options.tocEntrySize - kKobelMinTocEntrySize);
        if (written.firstBlock == kKobelStoredWhole) continue;
        for (size_t k = 0; k < written.storedSizes.size(); ++k) {
            StoreBigEndian(table + (written.firstBlock + k) * sizeWidth, sizeWidth,
                           written.storedSizes[k]);
        }
    }
    for (const Entry& entry : entries) {
        for (const std::vector<uint8_t>& block : entry.blocks) {
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    return archive;
}

std::vector<ArchiveMember> MembersFromFolder(const std::filesystem::path& folder,
                                             MemberStorage storage) {
    std::vector<ArchiveMember> members;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        std::ifstream file(item.path(), std::ios::binary);
        if (!file) throw std::runtime_error("cannot read " + item.path().string());
        ArchiveMember member;
        member.path = std::filesystem::relative(item.path(), folder).generic_string();
        member.data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        member.storage = storage;
        members.push_back(std::move(member));
    }
    std::sort(members.begin(), members.end(),
              [](const ArchiveMember& a, const ArchiveMember& b) { return a.path < b.path; });
    return members;
}

}  // namespace vesk2::test
