/*
 * Checks lexical path normalization, the path records that pair a stored text with its MD5 digest,
 * and the digest function itself. A record set from a string is normalized first and then hashed,
 * so different spellings of one path get equal digests. A pointer-type record skips normalization
 * and hashes the caller's bytes as they are. The record tests depend on g_VeskParams.pathMax,
 * which the fixture sets before each test and returns to zero afterwards.
 */
#include "vesk2/core/hashed_path.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/vesk2/capture.h"
#include "vesk2/core/md5.h"
#include "vesk2/core/params.h"

namespace vesk2 {
namespace {

// A parent step removes the name before it, is dropped at the root, and is kept when a relative
// path has nothing left to remove: in a/../../b the first .. cancels a and the second stays,
// giving ../b. The return value is the length of the result.
TEST(PathNormalize, FollowsTheLexicalRules) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"//a\\b/./c/", "/a/b/c"},
        {"/a/../../b", "/b"},
        {"./x/y/..", "x"},
        {"a/..", "."},
        {"../../a", "../../a"},
        {"a/../../b", "../b"},
        {"\\", "/"},
        {".", "."},
        {"///", "/"},
        {".//a", "a"},
        {"...", "..."},
        {"../a/..", ".."},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(qelVeskPathNormalize(out, c.input, sizeof(out)), std::strlen(c.expected))
            << c.input;
        EXPECT_STREQ(out, c.expected) << c.input;
    }
}

// Failure is reported as the capacity plus one, not as the size needed: 5 for every failing input
// with 4 bytes, and 1 with none. A length above the capacity therefore means failure.
TEST(PathNormalize, FailsWhenTheResultOrAnIntermediateDoesNotFit) {
    char out[4];
    EXPECT_EQ(qelVeskPathNormalize(out, "/ab", 4), 3u);
    EXPECT_EQ(qelVeskPathNormalize(out, "/abc", 4), 5u);
    EXPECT_STREQ(out, "");
    // The final result would be a single slash, but /abcd has to be held on the way and needs six
    // bytes.
    EXPECT_EQ(qelVeskPathNormalize(out, "/abcd/..", 4), 5u);
    EXPECT_EQ(qelVeskPathNormalize(out, "", 4), 5u);
    EXPECT_EQ(qelVeskPathNormalize(out, nullptr, 4), 5u);
    out[0] = 'x';
    EXPECT_EQ(qelVeskPathNormalize(out, "/a", 0), 1u);  // no room even for the empty text
    EXPECT_EQ(out[0], 'x');
}

// Path records as the library stores them, with a pathMax chosen for the test.
class PathRecords : public ::testing::Test {
protected:
    // The limit counts the terminator, so 16 admits texts of up to 15 characters.
    void SetUp() override { g_VeskParams.pathMax = 16; }
    void TearDown() override { g_VeskParams.pathMax = 0; }
    HashedPathBuffer a_, b_;
};

TEST_F(PathRecords, EqualNormalFormsShareADigestAndFailuresSayWhy) {
    vesk2test::PrintCapture capture;
    ASSERT_TRUE(HashedPathOps::Set(a_.path(), "//a\\b/./c", true));
    ASSERT_TRUE(HashedPathOps::Set(b_.path(), "/a/b/c/", true));
    EXPECT_STREQ(HashedPathOps::Text(a_.path()), "/a/b/c");
    EXPECT_EQ(std::memcmp(a_.digest, b_.digest, 16), 0);
    uint8_t digest[16];
    // The digest covers the six characters of the normalized text, without the terminator.
    MD5Digest(reinterpret_cast<const uint8_t*>("/a/b/c"), 6, digest);
    EXPECT_EQ(std::memcmp(a_.digest, digest, 16), 0);
    EXPECT_EQ(capture.take(), "");

    EXPECT_TRUE(HashedPathOps::Set(a_.path(), "/abcdefghijklmn", true));  // 15 + terminator
    EXPECT_FALSE(HashedPathOps::Set(a_.path(), "", true));
    EXPECT_EQ(capture.take(), "Invalid path: \n");
    EXPECT_FALSE(HashedPathOps::Set(a_.path(), "/abcdefghijklmno", true));
    EXPECT_EQ(capture.take(), "Invalid path: /abcdefghijklmno\n");  // 16 is not above pathMax
    EXPECT_FALSE(HashedPathOps::Set(a_.path(), "/abcdefghijklmnop", true));
    EXPECT_EQ(capture.take(), "Path too long (length 17, pathMax 16): /abcdefghijklmnop\n");
    // A refused path leaves the record empty; the 15-character path stored earlier is gone.
    EXPECT_STREQ(HashedPathOps::Text(a_.path()), "");
    // With the last argument false the same failure prints nothing.
    EXPECT_FALSE(HashedPathOps::Set(a_.path(), "", false));
    EXPECT_EQ(capture.take(), "");
}

TEST_F(PathRecords, APointerTypeRecordKeepsTheCallersStringAsItIs) {
    vesk2test::PrintCapture capture;
    static const char kMember[] = "dir//member.bin";
    ASSERT_TRUE(HashedPathOps::SetPointer(a_.path(), kMember));
    // Both sides are char pointers, so this compares addresses: the record refers to the caller's
    // string, which must outlive it.
    EXPECT_EQ(HashedPathOps::Text(a_.path()), kMember);
    uint8_t digest[16];
    MD5Digest(reinterpret_cast<const uint8_t*>(kMember), sizeof(kMember) - 1, digest);
    EXPECT_EQ(std::memcmp(a_.digest, digest, 16), 0);
    HashedPathOps::Clear(a_.path());
    EXPECT_STREQ(HashedPathOps::Text(a_.path()), "");
    // pathMax has to be greater than the size of a pointer, so 8 is just too small with 8-byte
    // pointers.
    g_VeskParams.pathMax = 8;
    EXPECT_FALSE(HashedPathOps::SetPointer(a_.path(), kMember));
    EXPECT_EQ(capture.take(),
              "Can't use pointer-type paths because g_VeskParams.pathMax (8) <= ptr size (8)\n");
}

// The 1000-byte input crosses block boundaries: 15 full blocks of 64 bytes and 40 left over, which
// the padding completes to a sixteenth. The other inputs fit in one block.
TEST(MD5, MatchesTheReferenceDigests) {
    struct Case {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const Case& c : cases) {
        uint8_t digest[16];
        MD5Digest(reinterpret_cast<const uint8_t*>(c.input.data()),
                  static_cast<int32_t>(c.input.size()), digest);
        char hex[33];
        // Each call writes two digits and a terminator that the next call overwrites; the last one
        // ends at index 32, filling the 33 bytes exactly.
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex) << c.input.size();
    }
}

}  // namespace
}  // namespace vesk2
