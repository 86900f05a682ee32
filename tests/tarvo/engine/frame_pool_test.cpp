// The choice of a buffer for a new camera frame: the oldest one no job holds, never the newest.
#include "tarvo/engine/frame_pool.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(FramePool, StoresIntoTheOldestFreeBufferAndDropsAFrameWhenAllOlderOnesAreHeld) {
    FramePool pool;
    pool.init(160, 128, 4, 4);
    EXPECT_EQ(pool.newest(), &pool.slot(0));
    EXPECT_EQ(pool.oldest(), &pool.slot(3));

    const auto store = [&](uint64_t stamp) {
        FrameSlot* slot = pool.chooseSlot();
        if (slot != nullptr) {
            EXPECT_EQ(slot->refs(), 1u);  // held while its pixels are copied
            pool.storeChosen(slot, stamp);
            EXPECT_EQ(slot->refs(), 0u);
        }
        return slot;
    };
    EXPECT_EQ(store(1), &pool.slot(3));
    EXPECT_EQ(pool.newest(), &pool.slot(3));
    EXPECT_EQ(pool.oldest(), &pool.slot(2));
    EXPECT_EQ(pool.newest()->timestamp(), 1u);

    // Jobs hold the oldest buffer: the next one along is taken instead.
    pool.slot(2).addRef();
    EXPECT_EQ(store(2), &pool.slot(1));
    EXPECT_EQ(store(3), &pool.slot(0));

    // Only the newest is free: it is not taken, the frame is dropped and the newest stays.
    pool.slot(3).addRef();
    pool.slot(1).addRef();
    EXPECT_EQ(store(4), nullptr);
    EXPECT_EQ(pool.newest(), &pool.slot(0));
    EXPECT_EQ(pool.newest()->timestamp(), 3u);

    // A buffer given back by its job is taken again and the age list keeps all four.
    pool.slot(1).release();
    EXPECT_EQ(store(5), &pool.slot(1));
    EXPECT_EQ(pool.newest(), &pool.slot(1));
    int linked = 0;
    for (FrameSlot* s = pool.oldest(); s != nullptr; s = s->newer) ++linked;
    EXPECT_EQ(linked, 4);
}

}  // namespace
}  // namespace tarvo
