/*
 * Pins down how a stream turns element requests into byte transfers through a caller's callback,
 * and when its error flag goes up. Source serves a fixed string and counts its calls, which tells
 * a request the stream answered by itself from one that reached the callback. A raised flag blocks
 * further transfers until it is cleared.
 */
#include "tarvo/base/data_stream.h"

#include <cstring>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// A reader over a fixed byte string that counts its calls.
struct Source {
    const char* bytes;
    uint64_t length;
    uint64_t offset = 0;
    int calls = 0;

    static uint64_t read(void* context, void* buffer, uint64_t wanted) {
        auto* self = static_cast<Source*>(context);
        ++self->calls;
        const uint64_t left = self->length - self->offset;
        // Gives at most what is left, so the end of the string shows as a short count: 8 wanted
        // with 4 left gives 4.
        const uint64_t given = wanted < left ? wanted : left;
        std::memcpy(buffer, self->bytes + self->offset, given);
        self->offset += given;
        return given;
    }
};

TEST(DataStream, ReturnsBytesAndStopsForGoodAfterAShortTransfer) {
    Source source{"abcdefgh", 8};
    DataStream stream = streamFromReader(TarvoReader{&source, &Source::read});
    uint16_t pair[2];
    EXPECT_EQ(streamRead(pair, 2, 2, &stream), 4u);  // bytes, not elements
    EXPECT_FALSE(streamHasError(&stream));
    char rest[8];
    EXPECT_EQ(streamRead(rest, 1, 8, &stream), 4u);
    EXPECT_TRUE(streamHasError(&stream));
    EXPECT_EQ(streamRead(rest, 1, 1, &stream), 0u);
    // The one-byte read made while the flag was up never reached the callback.
    EXPECT_EQ(source.calls, 2);
    streamClearError(&stream);
    EXPECT_FALSE(streamHasError(&stream));
}

TEST(DataStream, EmptyRequestsLeaveTheFlagAloneAndNullBuffersSetIt) {
    Source source{"ab", 2};
    DataStream stream = streamFromReader(TarvoReader{&source, &Source::read});
    char byte;
    EXPECT_EQ(streamRead(&byte, 1, 0, &stream), 0u);
    EXPECT_EQ(streamRead(&byte, 0, 1, &stream), 0u);
    EXPECT_FALSE(streamHasError(&stream));
    EXPECT_EQ(streamRead(nullptr, 1, 1, &stream), 0u);
    EXPECT_TRUE(streamHasError(&stream));
    EXPECT_EQ(streamRead(&byte, 1, 0, &stream), 0u);
    EXPECT_TRUE(streamHasError(&stream));  // a set flag stays set
    EXPECT_EQ(source.calls, 0);
}

TEST(DataStream, ASizeTimesCountBeyondSixtyFourBitsIsAnErrorNotAWrappedRead) {
    Source source{"ab", 2};
    DataStream stream = streamFromReader(TarvoReader{&source, &Source::read});
    char buffer[2];
    // 2^33 * 2^31 is 2^64, which wraps to 0 and would pass for an empty request that leaves the
    // flag alone.
    EXPECT_EQ(streamRead(buffer, uint64_t{1} << 33, uint64_t{1} << 31, &stream), 0u);
    EXPECT_TRUE(streamHasError(&stream));
    EXPECT_EQ(source.calls, 0);
}

TEST(DataStream, WritesGoThroughTheSameSteps) {
    struct Sink {
        char bytes[4] = {};
        static uint64_t write(void* context, void* buffer, uint64_t count) {
            auto* self = static_cast<Sink*>(context);
            // Takes at most four bytes a call and stores them from the start of the array again
            // each time.
            const uint64_t taken = count < 4 ? count : 4;
            std::memcpy(self->bytes, buffer, taken);
            return taken;
        }
    } sink;
    DataStream stream{0, &sink, &Sink::write};
    EXPECT_EQ(streamWrite("xyz", 1, 3, &stream), 3u);
    EXPECT_EQ(std::memcmp(sink.bytes, "xyz", 3), 0);
    // Three elements of two bytes ask for 6, the sink takes 4, and the short transfer raises the
    // flag as it does for reads.
    EXPECT_EQ(streamWrite("123456", 2, 3, &stream), 4u);
    EXPECT_TRUE(streamHasError(&stream));
}

}  // namespace
}  // namespace tarvo
