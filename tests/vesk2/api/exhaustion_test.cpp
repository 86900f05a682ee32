// Exhausted storage of each kind gives its status and leaks nothing.
#include <vector>

#include <gtest/gtest.h>

#include "support/vesk2/library.h"
#include "vesk2/core/chunk.h"
#include "vesk2/core/handle_table.h"

namespace vesk2test {
namespace {

// An op keeps its place in the pool until it is waited for with a releasing wait or deleted, even
// if its work is done. Four unreleased ops therefore fill a pool of four, however fast the threads
// are.
TEST(Exhaustion, AFullOpPoolGivesNoOpAndTheTwinsSayWhy) {
    LibraryOptions options;
    options.ops = 4;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    std::vector<QelVeskOp> ops;
    bool exists = false;
    for (int i = 0; i < 4; ++i) ops.push_back(qelVeskExists(nullptr, dir.path().c_str(), &exists));
    for (QelVeskOp op : ops) ASSERT_NE(op, 0u);
    EXPECT_EQ(qelVeskExists(nullptr, dir.path().c_str(), &exists), 0u);
    // The synchronous twins have no op handle to return, so the shortage shows in their result:
    // those returning a status say that no op could be allocated, those returning a 64-bit count
    // say bad op.
    EXPECT_EQ(qelVeskDirectoryCreateSync(nullptr, dir.file("x").c_str()),
              QEL_VESK_ERROR_CANT_ALLOCATE_OP);
    char buffer[4];
    EXPECT_EQ(qelVeskFileReadSync(nullptr, dir.file("x").c_str(), buffer, 4, 0),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_OP));
    char mountBuffer[8];
    QelVeskFH fh = 0;
    EXPECT_EQ(
        qelVeskArchiveMountSync(nullptr, &fh, dir.file("a").c_str(), "/m", mountBuffer, 0, nullptr),
        QEL_VESK_ERROR_CANT_ALLOCATE_OP);
    // Handle 1 was not obtained from any mount, yet the answer is the op shortage, so that is what
    // the caller hears about first.
    EXPECT_EQ(qelVeskArchiveUnmountSync(nullptr, 1), QEL_VESK_ERROR_CANT_ALLOCATE_OP);
    EXPECT_EQ(qelVeskArchiveGetMountBufferSizeSync(nullptr, dir.file("a").c_str(), nullptr),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_BAD_OP));
    // This wait also releases the op, which is why the count of live ops is zero afterwards.
    for (QelVeskOp op : ops) EXPECT_EQ(qelVeskOpSyncWait(op), QEL_VESK_OK);
    EXPECT_EQ(qelVeskGetAllOps(nullptr, 0), 0u);
}

TEST(Exhaustion, AFullHandleTableGivesItsStatusAndFreesTheOpsHandle) {
    LibraryOptions options;
    options.fileHandles = 2;
    options.dirHandles = 1;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("f"), "data");
    QelVeskFH fh[3] = {};
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh[0], dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh[1], dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFHOpenSync(nullptr, &fh[2], dir.file("f").c_str(), nullptr),
              QEL_VESK_ERROR_CANT_ALLOCATE_FH);
    // A failed open must leave the caller's handle at zero, so that it cannot be mistaken for an
    // open file.
    EXPECT_EQ(fh[2], 0u);
    char out[8];
    // Reading by path takes a file handle for the length of the call, so it fails while both are
    // held and works again once they are closed.
    EXPECT_EQ(qelVeskFileReadSync(nullptr, dir.file("f").c_str(), out, 4, 0),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_CANT_ALLOCATE_FH));
    // A vector of 64-bit words gives the directory buffer eight-byte alignment; 0x11000 bytes are
    // 8704 words.
    std::vector<uint64_t> area(0x11000 / 8);
    QelVeskDH dh[2] = {};
    ASSERT_EQ(qelVeskDHOpenSync(nullptr, &dh[0], dir.path().c_str(), area.data(), 0x11000),
              QEL_VESK_OK);
    EXPECT_EQ(qelVeskDHOpenSync(nullptr, &dh[1], dir.path().c_str(), area.data(), 0x11000),
              QEL_VESK_ERROR_CANT_ALLOCATE_DH);
    EXPECT_EQ(qelVeskDHCloseSync(nullptr, dh[0]), QEL_VESK_OK);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh[i]), QEL_VESK_OK);
    EXPECT_EQ(qelVeskFileReadSync(nullptr, dir.file("f").c_str(), out, 4, 0), 4);
    EXPECT_EQ(qelVeskGetAllFHs(nullptr, 0), 0u);
    EXPECT_EQ(qelVeskGetAllOps(nullptr, 0), 0u);
}

TEST(Exhaustion, ExhaustedChunkStorageFailsTheOpAndGivesEveryUnitBack) {
    LibraryOptions options;
    // The area is 648 bytes: 40 units of 16, with a tail of 8 too short to hold another.
    options.chunkBytes = 16 * 40 + 8;  // 40 units
    options.maxChunkSize = 10;
    Library library(options);
    ASSERT_EQ(library.status(), QEL_VESK_OK);
    ScratchDir dir;
    WriteFile(dir.file("f"), std::string(4000, 'z'));
    QelVeskFH fh = 0;
    ASSERT_EQ(qelVeskFHOpenSync(nullptr, &fh, dir.file("f").c_str(), nullptr), QEL_VESK_OK);
    char out[4000];
    // 400 pieces of 10 bytes cannot be made in 40 units.
    EXPECT_EQ(qelVeskFHPreadSync(nullptr, fh, out, 4000, 0),
              QEL_VESK_RESULT64(QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK));
    // Two units count as in use even when nothing is pending. Seeing the same two after the failed
    // read and again after the close shows that the pieces already made were given back.
    EXPECT_EQ(ChunkUnitsInUse(2), 2);
    // The handle counts nothing pending: a small read and the close still run.
    EXPECT_EQ(qelVeskFHPreadSync(nullptr, fh, out, 20, 0), 20);
    EXPECT_EQ(qelVeskFHCloseSync(nullptr, fh), QEL_VESK_OK);
    EXPECT_EQ(ChunkUnitsInUse(2), 2);
}

TEST(Exhaustion, RefusedStorageAreasLeaveTheLibraryStopped) {
    std::vector<uint64_t> area(4096);
    QelVeskParams params{};
    params.paramsSize = 176;
    // Four bytes past the start of a 64-bit word breaks eight-byte alignment. The other areas
    // share one block of memory, which does no harm as neither start in this test is expected to
    // succeed.
    params.opStorage = reinterpret_cast<uint8_t*>(area.data()) + 4;
    params.opStorageSize = 8192;
    params.fhStorage = params.dhStorage = params.chunkStorage = area.data();
    params.fhStorageSize = params.dhStorageSize = params.chunkStorageSize = 8192;
    EXPECT_EQ(qelVeskInitialize(&params), QEL_VESK_ERROR_BAD_ALIGNMENT);
    EXPECT_FALSE(qelVeskGetParams(nullptr));
    // The alignment is put right first, so the reserved field is the only cause left for the
    // second refusal.
    params.opStorage = area.data();
    params.reserved3 = 1;
    EXPECT_EQ(qelVeskInitialize(&params), QEL_VESK_ERROR_BAD_SIZE);
    EXPECT_FALSE(qelVeskGetParams(nullptr));
    QelVeskParams readBack{};
    EXPECT_FALSE(qelVeskGetParams(&readBack));
}

// A start refused for a later area takes down the tables it had already laid over the
// caller's memory, so none of them is left pointing at it.
TEST(Exhaustion, ARefusedStartTakesDownWhatItLaidOut) {
    struct Case {
        const char* refused;
        int area;  // 1 file handles, 2 directory handles, 3 chunks
    } cases[] = {{"file handles", 1}, {"directory handles", 2}, {"chunks", 3}};
    for (const Case& c : cases) {
        std::vector<uint64_t> areas[4];
        void* starts[4];
        for (int i = 0; i < 4; ++i) {
            // 1025 words are 8200 bytes, so the declared 8192 still fit behind a start moved by 4,
            // and alignment alone is at fault.
            areas[i].resize(1025);
            starts[i] = reinterpret_cast<uint8_t*>(areas[i].data()) + (i == c.area ? 4 : 0);
        }
        QelVeskParams params{};
        params.paramsSize = 176;
        params.opStorage = starts[0];
        params.fhStorage = starts[1];
        params.dhStorage = starts[2];
        params.chunkStorage = starts[3];
        params.opStorageSize = params.fhStorageSize = params.dhStorageSize =
            params.chunkStorageSize = 8192;
        EXPECT_EQ(qelVeskInitialize(&params), QEL_VESK_ERROR_BAD_ALIGNMENT) << c.refused;
        EXPECT_FALSE(qelVeskGetParams(nullptr)) << c.refused;
        // All four tables are checked whichever area was refused. The vectors are freed at the end
        // of each round, so a table still marked as initialized would point at freed memory.
        EXPECT_FALSE(vesk2::g_opTable.pool.initialized.load()) << c.refused;
        EXPECT_FALSE(vesk2::g_fhTable.pool.initialized.load()) << c.refused;
        EXPECT_FALSE(vesk2::g_dhTable.pool.initialized.load()) << c.refused;
        EXPECT_FALSE(vesk2::g_chunkStorage.pool.initialized.load()) << c.refused;
    }
}

}  // namespace
}  // namespace vesk2test
