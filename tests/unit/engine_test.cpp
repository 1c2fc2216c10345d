// The frame ring and the cooler regulator, driven directly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/cooler_regulator.h"
#include "engine/frame_ring.h"
#include "engine/tqr_camera.h"
#include "sensors/driver_factory.h"

namespace tqr {
namespace {

// Writes a frame of pixelBytes pixels into buffer: markers, sequence bytes, flag.
uint32_t WriteFrame(uint8_t* buffer, uint32_t pixelBytes, uint8_t seq, uint8_t trailerSeq,
                    uint8_t flag = 0, uint8_t fill = 0x42) {
    // The frame is a 12-byte header, the pixels and a 4-byte trailer. With 64 pixel bytes the
    // length is 80: pixels at 12 to 75, the flag at 76, the trailer's sequence byte at 77 and its
    // markers at 78 and 79.
    const uint32_t length = pixelBytes + 16;
    std::memset(buffer, 0, length);
    buffer[0] = 0x77;
    buffer[1] = 0xEE;
    buffer[2] = seq;
    std::memset(buffer + 12, fill, pixelBytes);
    buffer[length - 4] = flag;
    buffer[length - 3] = trailerSeq;
    buffer[length - 2] = 0x55;
    buffer[length - 1] = 0xAA;
    return length;
}

class FrameRingTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;
    // Commits one frame of 64 pixel bytes whose pixels are all fill.
    void Commit(uint8_t fill) {
        // The fill value doubles as the sequence number in header and trailer, so the two always
        // match and the pixels tell a reader which frame it got.
        uint8_t* slot = ring_.AcquireWriteSlot();
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(ring_.CommitFrame(WriteFrame(slot, 64, fill, fill, 0, fill), true), 1);
    }
    // Ended and TimedOut both come back as false; tests that must tell them apart call WaitReady
    // themselves. With ms at 0 the deadline is already reached, which makes this a poll.
    bool Wait(int ms, WaitEpoch since = {}) {
        return ring_.WaitReady(Clock::now() + std::chrono::milliseconds(ms), since, removing_) ==
               TQRFrameRing::Wait::Ready;
    }
    // Must stay declared before ring_, whose initialiser uses it.
    FrameSignal signal_;
    TQRFrameRing ring_{64, signal_};
    std::atomic<bool> removing_{false};
    TQRFrameRing::ReadSlot slot_;
};

TEST_F(FrameRingTest, CommitChecksMarkersSequenceAndFlag) {
    struct Case {
        const char* what;
        uint8_t seq, trailerSeq, flag;
        bool acceptFlagged;
        int corruptOffset;  // -1: none; else a byte cleared after writing
        int expected;
    };
    // CommitFrame answers 1 for a queued frame, 0 for a malformed one and -2 for a flagged one
    // that is not accepted. The malformed cases accept flagged frames, so only the damage can
    // reject them. Offset 1 clears the second header marker, offset 79 the last trailer marker.
    const Case cases[] = {
        {"valid", 7, 7, 0, false, -1, 1},
        {"sequence mismatch", 7, 8, 0, true, -1, 0},
        {"bad header", 7, 7, 0, true, 1, 0},
        {"bad trailer", 7, 7, 0, true, 16 + 64 - 1, 0},
        {"flagged, HQI on", 7, 7, 1, false, -1, -2},
        {"flagged, HQI off", 7, 7, 1, true, -1, 1},
    };
    for (const Case& c : cases) {
        // Without this, a frame queued by an earlier case would make ReadSlotReady true for a case
        // that is rejected.
        ring_.ResetRing();
        uint8_t* slot = ring_.AcquireWriteSlot();
        ASSERT_NE(slot, nullptr);
        const uint32_t length = WriteFrame(slot, 64, c.seq, c.trailerSeq, c.flag);
        if (c.corruptOffset >= 0) {
            slot[c.corruptOffset] = 0;
        }
        EXPECT_EQ(ring_.CommitFrame(length, c.acceptFlagged), c.expected) << c.what;
        EXPECT_EQ(ring_.ReadSlotReady(), c.expected == 1) << c.what;
    }
    EXPECT_EQ(ring_.CommitFrame(8, true), 0) << "shorter than header and trailer";
}

TEST_F(FrameRingTest, FullRingKeepsTheThreeOldest) {
    for (uint8_t i = 0; i < 3; ++i) {
        Commit(i);
    }
    // All three slots hold unread frames, so the writer gets null instead of the oldest frame's
    // slot.
    EXPECT_EQ(ring_.AcquireWriteSlot(), nullptr) << "a full ring takes no new frame";
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(Wait(0));
        ASSERT_EQ(ring_.TakeReadSlot(64, slot_), TQRFrameRing::Take::Taken);
        EXPECT_EQ(slot_.pixelBytes, 64u);
        EXPECT_EQ(slot_.pixels[0], i) << "frames come out in order";
        ring_.ReleaseReadSlot(slot_);
    }
    EXPECT_FALSE(Wait(0));
    EXPECT_EQ(ring_.TakeReadSlot(64, slot_), TQRFrameRing::Take::None);
}

TEST_F(FrameRingTest, StaleMarkersNeverPass) {
    uint8_t* slot = ring_.AcquireWriteSlot();
    const uint32_t length = WriteFrame(slot, 64, 1, 1);
    ASSERT_EQ(ring_.CommitFrame(length, true), 1);
    ASSERT_EQ(ring_.TakeReadSlot(64, slot_), TQRFrameRing::Take::Taken);
    ring_.ReleaseReadSlot(slot_);
    ring_.ResetRing();
    // The slots go round to the same one: nothing new was written into it.
    for (int i = 0; i < 2; ++i) {
        Commit(9);
        ASSERT_EQ(ring_.TakeReadSlot(64, slot_), TQRFrameRing::Take::Taken);
        ring_.ReleaseReadSlot(slot_);
    }
    // Committing without writing stands for a transfer that brought no data. Markers and sequence
    // bytes left from the first frame would still match each other, so the commit must not find
    // them intact.
    slot = ring_.AcquireWriteSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(ring_.CommitFrame(length, true), 0);
}

TEST_F(FrameRingTest, FrameOfAnotherLengthIsDiscarded) {
    Commit(1);
    Commit(2);
    // The request for 32 pixel bytes meets a queued frame of 64. Discarded consumes that frame
    // without handing out a slot, so there is nothing to release and the next take reaches frame
    // 2.
    EXPECT_EQ(ring_.TakeReadSlot(32, slot_), TQRFrameRing::Take::Discarded);
    ASSERT_EQ(ring_.TakeReadSlot(64, slot_), TQRFrameRing::Take::Taken);
    EXPECT_EQ(slot_.pixels[0], 2) << "the discarded frame is gone";
    ring_.ReleaseReadSlot(slot_);
}

// A slot a reader processes is neither reset nor written: the capture fills
// the others and drops frames only when it reaches the slot still held.
TEST_F(FrameRingTest, SlotBeingReadSurvivesAResetAndIsNeverWritten) {
    Commit(1);
    ASSERT_EQ(ring_.TakeReadSlot(64, slot_), TQRFrameRing::Take::Taken);
    Commit(2);
    ring_.ResetRing();  // a restart while the reader still processes frame 1
    EXPECT_FALSE(ring_.ReadSlotReady()) << "queued frames are discarded";
    // Frames 3 and 4 fill the two slots the reader does not hold, so the next acquire comes round
    // to the held one.
    Commit(3);
    Commit(4);
    EXPECT_EQ(ring_.AcquireWriteSlot(), nullptr) << "the held slot is not overwritten";
    EXPECT_EQ(slot_.pixels[0], 1);
    EXPECT_EQ(slot_.pixels[63], 1);
    ring_.ReleaseReadSlot(slot_);
    // This slot is acquired but never committed, so the loop below finds only frames 3 and 4.
    EXPECT_NE(ring_.AcquireWriteSlot(), nullptr);
    for (uint8_t expected : {3, 4}) {
        ASSERT_EQ(ring_.TakeReadSlot(64, slot_), TQRFrameRing::Take::Taken);
        EXPECT_EQ(slot_.pixels[0], expected);
        ring_.ReleaseReadSlot(slot_);
    }
}

TEST_F(FrameRingTest, WaitEndsOnCancelCaptureEndRemovalOrTimeout) {
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"cancelled", [this] { signal_.Cancel(); }},
        {"the capture ended", [this] { signal_.CaptureEnded(); }},
        {"the camera is removed",
         [this] {
             // The flag is set before the signal, so a waiter woken by Cancel already sees the
             // removal.
             removing_.store(true);
             signal_.Cancel();
         }},
    };
    for (const Case& c : cases) {
        removing_.store(false);
        // Taken before the thread starts, so that the end counts for this wait however the two
        // threads are scheduled.
        const WaitEpoch since = signal_.Now();
        const auto start = Clock::now();
        std::thread ender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.end();
        });
        // The one-hour deadline rules out a timeout as the reason for returning; only the ender
        // thread can finish this wait in time for the 5-second check.
        EXPECT_EQ(ring_.WaitReady(Clock::now() + std::chrono::hours(1), since, removing_),
                  TQRFrameRing::Wait::Ended)
            << c.what;
        ender.join();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
    // The last case left the flag set. The fresh epoch passed below likewise keeps the earlier
    // cancels and capture end from ending this wait.
    removing_.store(false);
    // Without a frame or an end the wait lasts its timeout.
    const auto waitStart = Clock::now();
    EXPECT_EQ(ring_.WaitReady(Clock::now() + std::chrono::milliseconds(60), signal_.Now(),
                              removing_),
              TQRFrameRing::Wait::TimedOut);
    EXPECT_GE(Clock::now() - waitStart, std::chrono::milliseconds(55));
}

// A capture that ended by itself leaves its last frame to be taken; a cancel
// does not.
TEST_F(FrameRingTest, EndedCaptureStillDeliversItsFrameCancelDoesNot) {
    // This epoch precedes both events, so each wait that uses it sees them as new. Wait never
    // takes the frame, which therefore stays queued through all three checks.
    const WaitEpoch since = signal_.Now();
    Commit(1);
    signal_.CaptureEnded();
    EXPECT_TRUE(Wait(0, since));
    signal_.Cancel();
    EXPECT_FALSE(Wait(0, since));
    EXPECT_TRUE(Wait(0, signal_.Now())) << "a later call sees the frame";
}

TEST_F(FrameRingTest, WaitWakesOnCommit) {
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint8_t* slot = ring_.AcquireWriteSlot();
        ring_.CommitFrame(WriteFrame(slot, 64, 3, 3), true);
    });
    // The 5000 ms are only an upper limit; the frame is committed about 20 ms after the writer
    // starts.
    EXPECT_TRUE(Wait(5000, signal_.Now()));
    writer.join();
}

class CoolerRegulatorTest : public ::testing::Test {
  protected:
    // A cooled camera model without a device: only its regulator fields matter.
    std::unique_ptr<TQRCamera> camera_ = MakeDriver(-1, 0x5854);
    std::vector<int> applied_;
    // Records each level instead of driving hardware; returning true reports the write as
    // successful.
    std::function<bool(int)> apply_ = [this](int level) {
        applied_.push_back(level);
        return true;
    };
};

TEST_F(CoolerRegulatorTest, ConstantErrorFromTheStart) {
    ASSERT_NE(camera_, nullptr);
    CoolerRegulator regulator(*camera_, 0.9f);
    regulator.Start(-10);
    uint8_t percent = 0;
    // +10 C error: the first sample changes nothing, the second applies level 0.
    ASSERT_TRUE(regulator.Sample(0.0f, -10, apply_, percent));
    EXPECT_FLOAT_EQ(regulator.Output(), 0.05f);
    EXPECT_TRUE(applied_.empty());
    ASSERT_TRUE(regulator.Sample(0.0f, -10, apply_, percent));
    // An absolute tolerance, because reaching zero by float arithmetic can leave a tiny residue
    // that a relative comparison would reject.
    EXPECT_NEAR(regulator.Output(), 0.0f, 1e-6);
    EXPECT_TRUE(applied_.empty()) << "level 0 equals the applied level";
    int previous = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(regulator.Sample(0.0f, -10, apply_, percent));
        ASSERT_EQ(applied_.size(), static_cast<std::size_t>(i + 1));
        // The error stays at +10, so each sample adds the same amount: 18 levels, or 2 percent of
        // the largest level, 900. The tolerance of 1 allows for rounding to whole levels.
        EXPECT_NEAR(applied_.back() - previous, 18, 1) << "integral term alone";
        previous = applied_.back();
    }
}

TEST_F(CoolerRegulatorTest, StepLimitTargetChangeAndCap) {
    CoolerRegulator regulator(*camera_, 0.9f);
    regulator.Start(-50);
    uint8_t percent = 0;
    // A huge error saturates the output; the level still moves by 25 at most.
    for (int i = 0; i < 60; ++i) {
        regulator.Sample(40.0f, -50, apply_, percent);
    }
    ASSERT_FALSE(applied_.empty());
    for (std::size_t i = 1; i < applied_.size(); ++i) {
        EXPECT_LE(applied_[i] - applied_[i - 1], 25);
    }
    EXPECT_EQ(applied_.back(), 900) << "capped at the scale's largest level";
    EXPECT_EQ(percent, 100);
    // A target change changes nothing at that sample.
    const std::size_t before = applied_.size();
    // The reading is 40 degrees below the new target, which would otherwise call for less cooling;
    // the unchanged write count shows that this sample applied nothing.
    regulator.Sample(-60.0f, -20, apply_, percent);
    EXPECT_EQ(applied_.size(), before);
}

TEST_F(CoolerRegulatorTest, ImplausibleReadingsAreIgnoredThenCapped) {
    CoolerRegulator regulator(*camera_, 0.9f);
    regulator.Start(-10);
    uint8_t percent = 0;
    // Warm samples first drive the output above 0.35, so that the cap checked at the end has
    // something to reduce.
    for (int i = 0; i < 40; ++i) {
        regulator.Sample(30.0f, -10, apply_, percent);
    }
    EXPECT_GT(regulator.Output(), 0.35f);
    // Four sudden readings of -60 are refused with false. The fifth in a row is accepted, but with
    // the output held to 0.35 or less.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(regulator.Sample(-60.0f, -10, apply_, percent)) << "sample " << i;
    }
    EXPECT_TRUE(regulator.Sample(-60.0f, -10, apply_, percent));
    EXPECT_LE(regulator.Output(), 0.35f);
}

TEST_F(CoolerRegulatorTest, FailedWriteIsRetried) {
    CoolerRegulator regulator(*camera_, 0.9f);
    regulator.Start(0);
    uint8_t percent = 0;
    int calls = 0;
    // The first call fails and later ones succeed, so a second call and a nonzero applied level
    // show that the regulator tried again after the failure.
    std::function<bool(int)> failing = [&](int) { return ++calls > 1; };
    for (int i = 0; i < 4; ++i) {
        regulator.Sample(20.0f, 0, failing, percent);
    }
    EXPECT_GE(calls, 2);
    EXPECT_GT(regulator.AppliedLevel(), 0);
}

}  // namespace
}  // namespace tqr
