// The frame ring and the cooler regulator, driven directly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
    FrameSignal signal_;
    TQRFrameRing ring_{64, signal_};
    std::atomic<bool> removing_{false};
};

TEST_F(FrameRingTest, CommitChecksMarkersSequenceAndFlag) {
    struct Case {
        const char* what;
        uint8_t seq, trailerSeq, flag;
        bool acceptFlagged;
        int corruptOffset;  // -1: none; else a byte cleared after writing
        int expected;
    };
    const Case cases[] = {
        {"valid", 7, 7, 0, false, -1, 1},
        {"sequence mismatch", 7, 8, 0, true, -1, 0},
        {"bad header", 7, 7, 0, true, 1, 0},
        {"bad trailer", 7, 7, 0, true, 16 + 64 - 1, 0},
        {"flagged, HQI on", 7, 7, 1, false, -1, -2},
        {"flagged, HQI off", 7, 7, 1, true, -1, 1},
    };
    for (const Case& c : cases) {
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
        uint8_t* slot = ring_.AcquireWriteSlot();
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(ring_.CommitFrame(WriteFrame(slot, 64, i, i, 0, i), true), 1);
    }
    EXPECT_EQ(ring_.AcquireWriteSlot(), nullptr) << "a full ring takes no new frame";
    for (uint8_t i = 0; i < 3; ++i) {
        uint32_t pixels = 0;
        uint8_t* frame = ring_.WaitReadSlot(pixels, 0, removing_);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(pixels, 64u);
        EXPECT_EQ(frame[0], i) << "frames come out in order";
        ring_.ReleaseReadSlot();
    }
    uint32_t pixels = 0;
    EXPECT_EQ(ring_.WaitReadSlot(pixels, 0, removing_), nullptr);
}

TEST_F(FrameRingTest, StaleMarkersNeverPass) {
    uint8_t* slot = ring_.AcquireWriteSlot();
    const uint32_t length = WriteFrame(slot, 64, 1, 1);
    ASSERT_EQ(ring_.CommitFrame(length, true), 1);
    uint32_t pixels = 0;
    ASSERT_NE(ring_.WaitReadSlot(pixels, 0, removing_), nullptr);
    ring_.ReleaseReadSlot();
    ring_.ResetRing();
    // The same slot again: nothing new was written into it.
    slot = ring_.AcquireWriteSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(ring_.CommitFrame(length, true), 0);
}

TEST_F(FrameRingTest, WaitEndsOnInterruptRemovalOrTimeout) {
    uint32_t pixels = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signal_.Interrupt();  // the capture ended: no frame can come
    });
    EXPECT_EQ(ring_.WaitReadSlot(pixels, -1, removing_), nullptr);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Without a frame or an interrupt the wait lasts its timeout.
    const auto waitStart = std::chrono::steady_clock::now();
    EXPECT_EQ(ring_.WaitReadSlot(pixels, 60, removing_), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - waitStart, std::chrono::milliseconds(55));

    // A camera being removed ends the wait at once.
    removing_.store(true);
    const auto removalStart = std::chrono::steady_clock::now();
    EXPECT_EQ(ring_.WaitReadSlot(pixels, 10000, removing_), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - removalStart, std::chrono::seconds(5));
}

TEST_F(FrameRingTest, WaitWakesOnCommit) {
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint8_t* slot = ring_.AcquireWriteSlot();
        ring_.CommitFrame(WriteFrame(slot, 64, 3, 3), true);
    });
    uint32_t pixels = 0;
    EXPECT_NE(ring_.WaitReadSlot(pixels, 5000, removing_), nullptr);
    writer.join();
}

class CoolerRegulatorTest : public ::testing::Test {
  protected:
    // A cooled camera model without a device: only its regulator fields matter.
    std::unique_ptr<TQRCamera> camera_ = MakeDriver(-1, 0x5854);
    std::vector<int> applied_;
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
    EXPECT_NEAR(regulator.Output(), 0.0f, 1e-6);
    EXPECT_TRUE(applied_.empty()) << "level 0 equals the applied level";
    int previous = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(regulator.Sample(0.0f, -10, apply_, percent));
        ASSERT_EQ(applied_.size(), static_cast<std::size_t>(i + 1));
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
    regulator.Sample(-60.0f, -20, apply_, percent);
    EXPECT_EQ(applied_.size(), before);
}

TEST_F(CoolerRegulatorTest, ImplausibleReadingsAreIgnoredThenCapped) {
    CoolerRegulator regulator(*camera_, 0.9f);
    regulator.Start(-10);
    uint8_t percent = 0;
    for (int i = 0; i < 40; ++i) {
        regulator.Sample(30.0f, -10, apply_, percent);
    }
    EXPECT_GT(regulator.Output(), 0.35f);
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
    std::function<bool(int)> failing = [&](int) { return ++calls > 1; };
    for (int i = 0; i < 4; ++i) {
        regulator.Sample(20.0f, 0, failing, percent);
    }
    EXPECT_GE(calls, 2);
    EXPECT_GT(regulator.AppliedLevel(), 0);
}

}  // namespace
}  // namespace tqr
