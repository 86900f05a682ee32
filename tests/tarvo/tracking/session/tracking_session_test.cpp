/*
 * Drives a TrackingSession by hand with rendered pictures as frames, so each step of planning,
 * running and completing a job can be seen. Most detection and tracking goes through feed, which
 * submits a frame, runs planned jobs until none is left, publishes and reads the target's result.
 * Tests about ownership make those calls themselves and check that the handle's busy count and the
 * frame's refs fall back to zero. The session borrows the frames, so it has to let go of them
 * before they are destroyed.
 */
#include "tarvo/tracking/session/tracking_session.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/tarvo/picture.h"
#include "support/tarvo/pinhole_renderer.h"
#include "tarvo/base/random.h"

namespace tarvo {
namespace {

using testing::Camera;
using testing::Picture;
using testing::Pose;

// The count starts at zero and release deletes nothing, so refs is exactly what the session still
// holds while the test keeps ownership.
class TestFrame : public ImageFrame {
public:
    TestFrame(const Picture& picture, uint64_t stamp)
        : pixels_(picture.pixels), stamp_(stamp), width_(picture.width), height_(picture.height) {}
    ~TestFrame() override { releaseFramePyramid(pyramid_); }
    void addRef() override { ++refs; }
    void release() override { --refs; }
    const uint8_t* pixels() const override { return pixels_.data(); }
    uint64_t timestamp() const override { return stamp_; }
    // Builds from the frame's own pixels on each call and reports success unconditionally, so
    // these tests do not cover a pyramid that fails.
    bool ensurePyramid(int32_t levels) override {
        buildFramePyramid(pyramid_, pixels_.data(), width_, height_, levels);
        return true;
    }
    const FramePyramid& pyramid() const override { return pyramid_; }

    int refs = 0;

private:
    // A copy, because tests pass the temporary that view returns and it is gone once the
    // constructor ends.
    std::vector<uint8_t> pixels_;
    uint64_t stamp_;
    int32_t width_, height_;
    FramePyramid pyramid_;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed before anything is built, so that random draws repeat from run to run.
        randomSeed(21);
        picture = testing::makePicture(400, 300, 51);
        builder = makeOwned<ImageTargetBuilder>();
        ASSERT_TRUE(builder->build(&target, picture.pixels.data(), 400, 300, 0, 0, 400, 300, 2.0f));
        handle.id = 1234;
        background = testing::makePicture(camera.width, camera.height, 8);
        // The intrinsics are passed row by row: row r, column c lands at 3 * r + c.
        float K[9];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) K[3 * r + c] = float(camera.K()[r][c]);
        }
        ASSERT_TRUE(session.init(4, 1, uint32_t(camera.width), uint32_t(camera.height), K));
    }

    // The frames belong to the test and go before the session: stop the session first, as a
    // tracker does before its frame pool goes.
    void TearDown() override { session.release(); }

    // Submits a frame and runs every job it plans; returns the published result of the target.
    TargetResult feed(const Picture& frame) {
        // The frame is held by pointer, so its address survives growth of the vector, and it
        // outlives this call because the session may still refer to it. Stamps start at 1, since a
        // first stamp of 0 plans nothing.
        frames.push_back(std::make_unique<TestFrame>(frame, ++stamp));
        session.frameSubmitted(frames.back().get());
        JobTicket ticket;
        while (session.nextJob(&ticket)) {
            session.runJob(&ticket);
            session.completeJob(&ticket);
        }
        session.publishResults();
        TargetResult result;
        EXPECT_TRUE(session.getResult(&result, handle.id));
        return result;
    }

    Picture view(const Pose& pose) { return testing::render(camera, pose, picture, &background); }

    Camera camera;
    Picture picture, background;
    ImageTarget target;
    Owned<ImageTargetBuilder> builder;
    Handle handle{HandleType::kImageTarget, nullptr};
    TrackingSession session;
    std::vector<std::unique_ptr<TestFrame>> frames;
    uint64_t stamp = 0;
};

TEST_F(Session, FindsTracksLosesAndFindsAgain) {
    ASSERT_TRUE(session.addImageTarget(&handle, &target));
    // Adding a handle that is already attached is refused and leaves the first attachment working.
    EXPECT_FALSE(session.addImageTarget(&handle, &target));
    const Pose pose = testing::lookAt(1.4, 15, 10, 0);
    EXPECT_EQ(feed(view(pose)).state, 2u);  // detected on the first frame
    for (int i = 0; i < 3; ++i) {
        // Distance goes 1.4, 1.41, 1.42 and roll 15, 16, 17 degrees, steps small enough to follow
        // from frame to frame.
        const TargetResult r = feed(view(testing::lookAt(1.4 + 0.01 * i, 15 + i, 10, 0)));
        EXPECT_EQ(r.state, 2u);
        EXPECT_EQ(r.timestamp, stamp);
        // Depth comes back in physical units: 1.4 picture widths times width 2 is 2.8, and the
        // tolerance also covers the last step at 2.84.
        EXPECT_NEAR(r.translation[2], 2.0f * 1.4f, 0.3f);  // physical width 2
    }
    // Gone: five frames coasting (reported found), lost on the sixth.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(feed(background).state, 2u) << i;
    EXPECT_EQ(feed(background).state, 1u);
    EXPECT_EQ(session.foundCount(), 0);
    // Back: found again within a few frames.
    bool again = false;
    for (int i = 0; i < 3 && !again; ++i) again = feed(view(pose)).state == 2u;
    EXPECT_TRUE(again);
    EXPECT_EQ(handle.busy.load(), 0u);
}

TEST_F(Session, RepeatedStampsAndAFirstZeroStampPlanNothing) {
    ASSERT_TRUE(session.addImageTarget(&handle, &target));
    TestFrame zero(view(testing::lookAt(1.4, 0, 0, 0)), 0);
    session.frameSubmitted(&zero);
    JobTicket ticket;
    EXPECT_FALSE(session.nextJob(&ticket));
    // Zero refs shows that the ignored frame was not kept.
    EXPECT_EQ(zero.refs, 0);
    TestFrame first(view(testing::lookAt(1.4, 0, 0, 0)), 5);
    session.frameSubmitted(&first);
    ASSERT_TRUE(session.nextJob(&ticket));
    session.runJob(&ticket);
    session.completeJob(&ticket);
    // The pixels differ from the first frame's, so it is the equal stamp alone that makes the
    // session skip it.
    TestFrame same(background, 5);
    session.frameSubmitted(&same);
    EXPECT_FALSE(session.nextJob(&ticket));
    // These frames are locals and die before TearDown, so the session gives them back here.
    session.release();
    EXPECT_EQ(first.refs, 0);
}

TEST_F(Session, ResetAndReleaseGiveBackWhatQueuedJobsHold) {
    ASSERT_TRUE(session.addImageTarget(&handle, &target));
    TestFrame frame(view(testing::lookAt(1.4, 0, 0, 0)), 1);
    session.frameSubmitted(&frame);
    JobTicket ticket;
    ASSERT_TRUE(session.nextJob(&ticket));  // planned and taken: running
    EXPECT_EQ(handle.busy.load(), 1u);
    EXPECT_FALSE(session.reset());  // refused while it runs, nothing changed
    EXPECT_EQ(handle.busy.load(), 1u);
    session.runJob(&ticket);
    session.completeJob(&ticket);
    EXPECT_EQ(handle.busy.load(), 0u);

    // A tracking job queued and then dropped by a reset gives back its frame and busy count,
    // and the target is requested again.
    TestFrame next(view(testing::lookAt(1.4, 1, 0, 0)), 2);
    session.frameSubmitted(&next);
    // The busy count already stands at 1 although no one has taken the job: it is raised when the
    // job is planned, not when it is handed out.
    ASSERT_TRUE(session.hasJob());
    EXPECT_EQ(handle.busy.load(), 1u);
    EXPECT_TRUE(session.reset());
    EXPECT_EQ(handle.busy.load(), 0u);
    EXPECT_EQ(next.refs, 0);
    EXPECT_FALSE(session.nextJob(&ticket));  // no frame until the next one

    TestFrame later(view(testing::lookAt(1.4, 0, 0, 0)), 3);
    session.frameSubmitted(&later);
    ASSERT_TRUE(session.hasJob());
    EXPECT_EQ(handle.busy.load(), 1u);
    session.release();  // stop with the job queued
    EXPECT_EQ(handle.busy.load(), 0u);
    EXPECT_EQ(later.refs, 0);
}

TEST_F(Session, ADetachedTargetsJobCompletesWithoutAResult) {
    ASSERT_TRUE(session.addImageTarget(&handle, &target));
    TestFrame frame(view(testing::lookAt(1.4, 0, 0, 0)), 1);
    session.frameSubmitted(&frame);
    JobTicket ticket;
    ASSERT_TRUE(session.nextJob(&ticket));
    // The job is already taken, so removal succeeds without waiting for it; the busy count is
    // given back by completeJob.
    ASSERT_TRUE(session.removeTarget(handle.id));
    EXPECT_FALSE(session.removeTarget(handle.id));
    session.runJob(&ticket);
    session.completeJob(&ticket);
    EXPECT_EQ(handle.busy.load(), 0u);
    session.publishResults();
    TargetResult r;
    EXPECT_FALSE(session.getResult(&r, handle.id));
    EXPECT_EQ(session.foundCount(), 0);
}

}  // namespace
}  // namespace tarvo
