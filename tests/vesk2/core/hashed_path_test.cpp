#include "vesk2/core/hashed_path.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vesk2/core/md5.h"

namespace vesk2 {
namespace {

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

TEST(PathNormalize, FailsWhenTheResultOrAnIntermediateDoesNotFit) {
    char out[4];
    EXPECT_EQ(qelVeskPathNormalize(out, "/ab", 4), 3u);
    EXPECT_EQ(qelVeskPathNormalize(out, "/abc", 4), 5u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(qelVeskPathNormalize(out, "/abcd/..", 4), 5u);
    EXPECT_EQ(qelVeskPathNormalize(out, "", 4), 5u);
    EXPECT_EQ(qelVeskPathNormalize(out, nullptr, 4), 5u);
}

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
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex) << c.input.size();
    }
}

}  // namespace
}  // namespace vesk2
