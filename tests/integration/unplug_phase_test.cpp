// A camera unplugged at each phase of its use: plugged and never opened,
// opened, initialised, streaming, in the middle of a frame, in the middle of a
// long exposure, during a flash write and during a setting change. Each time
// a waiting reader ends within a second with a failure, the calls that need
// the device fail, the next count removes the camera, nothing hangs, and a
// camera plugged afterwards works. The unplug triggers of the virtual camera
// place the unplug exactly: after a number of bulk bytes, or at a request.
#include <atomic>
#include <optional>

#include "capture_fixture.h"

namespace tqr_it {
namespace {

using std::chrono::milliseconds;

constexpr int kPid = 0x5850;
constexpr int kWireOverhead = 16;              // frame header and trailer
constexpr int kChunkBytes = 491520;            // one bulk read
constexpr int kFpgaRegBurstWrite = 0xC1;       // crop and geometry of a window change
constexpr int kFlashWrite = 0xD0;              // a page program
constexpr unsigned kLongExposureUs = 5000000;  // above the long-exposure threshold of 1 s
constexpr int kCountLimitMs = 10000;
constexpr auto kReaderEnds = milliseconds(1000);

enum class Phase {
    Idle,
    Open,
    Initialised,
    Streaming,
    MidFrame,
    MidLongExposure,
    AwaitingTrigger,
    FlashWrite,
    SettingChange
};

struct PhaseCase {
    const char* name;
    Phase phase;
    int pid = kPid;
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

// Reads frames with no timeout until a read fails; every frame must be the
// expected one. Records when the last frame came and when the failure did.
class Reader {
  public:
    // A gated reader waits for Go() before its first read: a start of the
    // application's ends a wait already running, so a reader of a capture
    // that the test starts after making it begins once the start returned.
    Reader(int id, Bytes expected, bool gated = false)
        : expected_(std::move(expected)), go_(!gated) {
        thread_ = std::thread([this, id] {
            while (!go_.load()) std::this_thread::sleep_for(milliseconds(1));
            Bytes buffer(expected_.size(), kFill);
            TQRResult r = ResultOk;
            for (;;) {
                r = TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), -1);
                if (r != ResultOk) break;
                if (buffer != expected_) ++wrong_;
                ++frames_;
                lastFrame_ = Clock::now();
            }
            endedAt_ = Clock::now();
            result_ = r;
        });
    }
    ~Reader() {
        go_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Go() { go_ = true; }
    // Waits until the reader ends, at most limit; true when it did.
    bool Ended(milliseconds limit) const {
        return WaitUntil([this] { return result_.load() != kRunning; },
                         static_cast<int>(limit.count()));
    }
    void Join() { thread_.join(); }
    // Valid after Join.
    TQRResult Result() const { return result_.load(); }
    int Frames() const { return frames_.load(); }
    int Wrong() const { return wrong_.load(); }
    Clock::time_point EndedAt() const { return endedAt_; }
    Clock::time_point LastFrame() const { return lastFrame_; }

  private:
    static constexpr int kRunning = -1;
    const Bytes expected_;
    std::atomic<int> result_{kRunning};
    std::atomic<int> frames_{0};
    std::atomic<int> wrong_{0};
    std::atomic<bool> go_;
    Clock::time_point endedAt_{};
    Clock::time_point lastFrame_{};
    std::thread thread_;
};

class UnplugPhaseTest : public CaptureTest, public ::testing::WithParamInterface<PhaseCase> {
  protected:
    // Opened and initialised, the ramp on a window of that size, paced frames
    // at the USB3 rate so that a reader keeps up.
    void Ready(int width, int height) {
        ASSERT_NO_FATAL_FAILURE(Open(GetParam().pid, false));
        ASSERT_EQ(SetInt(id, CfgExposure, kPacedExposureUs), ResultOk);
        ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
        ASSERT_NO_FATAL_FAILURE(Window(1, width, height, 8, 4));
        expected = ExpectedRaw(Current(TQRSimPatternRamp));
    }
    int WireBytes() const { return static_cast<int>(expected.size()) + kWireOverhead; }

    // Calls that need the device, on an opened camera.
    void ExpectDeviceCallsFail(bool initialised) {
        const auto call = [](const char* what, auto f) { return Bounded(what, 5000, f); };
        int fw = 0, a = 0, b = 0, c = 0;
        EXPECT_EQ(call("TQRGetCameraFWAndFPGAVer",
                       [&] { return TQRGetCameraFWAndFPGAVer(id, &fw, &a, &b, &c); }),
                  ResultOperationFailed);
        const unsigned char text[] = "moon";
        EXPECT_EQ(call("TQRSetUserCustomID", [&] { return TQRSetUserCustomID(id, text, 4); }),
                  ResultOperationFailed);
        EXPECT_EQ(call("TQRInitCamera", [&] { return TQRInitCamera(id); }), ResultOperationFailed);
        if (!initialised) return;
        EXPECT_EQ(call("TQRStartExposure", [&] { return TQRStartExposure(id, TQRFalse); }),
                  ResultOperationFailed);
        EXPECT_EQ(call("TQRSetImageSize", [&] { return TQRSetImageSize(id, 64, 32); }),
                  ResultOperationFailed);
        EXPECT_EQ(call("TQRSetConfig", [&] { return SetInt(id, CfgExposure, 2000); }),
                  ResultOperationFailed);
        EXPECT_EQ(call("TQRStopExposure", [&] { return TQRStopExposure(id); }), ResultOk)
            << "a stop needs no device";
        EXPECT_EQ(State(id), StateOpened);
    }

    Bytes expected;
};

TEST_P(UnplugPhaseTest, ReaderEndsCallsFailCountRemovesReplugWorks) {
    const Phase phase = GetParam().phase;
    const bool initialised = phase != Phase::Idle && phase != Phase::Open;
    std::optional<Reader> reader;
    std::optional<Clock::time_point> unplugged;  // when known to the test
    int framesBefore = 0;                        // frames that must come first

    const auto unplugNow = [&] {
        unplugged = Clock::now();
        ASSERT_EQ(TQRSimUnplug(handle), 0);
    };
    switch (phase) {
        case Phase::Idle:
        case Phase::Open:
            handle = Plug(kPid);
            ASSERT_EQ(TQRGetCameraCount(), 1);
            id = IdAt(0);
            if (phase == Phase::Open) {
                ASSERT_EQ(TQROpenCamera(id), ResultOk);
            }
            ASSERT_NO_FATAL_FAILURE(unplugNow());
            break;
        case Phase::Initialised:
            ASSERT_NO_FATAL_FAILURE(Ready(128, 64));
            reader.emplace(id, expected);  // waits with no capture running
            std::this_thread::sleep_for(milliseconds(50));
            ASSERT_NO_FATAL_FAILURE(unplugNow());
            break;
        case Phase::Streaming:
            // Gone right after the last byte of the second frame, before
            // its reads can be queued again: every frame the device sent
            // whole is delivered, however late the capture thread reads it.
            ASSERT_NO_FATAL_FAILURE(Ready(128, 64));
            framesBefore = 2;
            ASSERT_EQ(TQRSimUnplugAfterBulkBytes(handle, 2LL * WireBytes()), 0);
            reader.emplace(id, expected, true);
            ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
            reader->Go();
            break;
        case Phase::MidFrame:
            // Frames of two reads; gone within the second read of the second frame.
            ASSERT_NO_FATAL_FAILURE(Ready(1024, 512));
            ASSERT_GT(WireBytes(), kChunkBytes);
            framesBefore = 1;
            ASSERT_EQ(TQRSimUnplugAfterBulkBytes(handle, WireBytes() + kChunkBytes + 1000LL), 0);
            reader.emplace(id, expected, true);
            ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
            reader->Go();
            break;
        case Phase::MidLongExposure:
            ASSERT_NO_FATAL_FAILURE(Ready(128, 64));
            ASSERT_EQ(SetInt(id, CfgExposure, kLongExposureUs), ResultOk);
            reader.emplace(id, expected, true);
            ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
            reader->Go();
            // The exposure bit is set: the exposure runs for most of a second.
            ASSERT_TRUE(WaitUntil([&] { return (TQRSimFpgaRegister(handle, 6) & 1) == 1; },
                                  kFrameTimeoutMs));
            ASSERT_NO_FATAL_FAILURE(unplugNow());
            break;
        case Phase::AwaitingTrigger:
            // A triggered frame has come; the capture waits for the next arming.
            ASSERT_NO_FATAL_FAILURE(Ready(128, 64));
            ASSERT_EQ(TQRSetTrgModeEnable(id, TQRTrue), ResultOk);
            framesBefore = 1;
            reader.emplace(id, expected, true);
            ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
            reader->Go();
            ASSERT_EQ(TQRSimTrigger(handle), 0);
            ASSERT_TRUE(WaitUntil([&] { return reader->Frames() == 1; }, kFrameTimeoutMs));
            ASSERT_NO_FATAL_FAILURE(unplugNow());
            break;
        case Phase::FlashWrite: {
            ASSERT_NO_FATAL_FAILURE(Ready(128, 64));
            const std::string before = Text(ById(id).customId);
            reader.emplace(id, expected);
            ASSERT_EQ(TQRSimUnplugAtNextRequest(handle, kFlashWrite), 0);
            const unsigned char text[] = "night";
            EXPECT_EQ(Bounded("TQRSetUserCustomID", 5000,
                              [&] { return TQRSetUserCustomID(id, text, 5); }),
                      ResultOperationFailed);
            unplugged = Clock::now();
            EXPECT_EQ(Text(ById(id).customId), before) << "a failed write keeps the ID";
            break;
        }
        case Phase::SettingChange:
            ASSERT_NO_FATAL_FAILURE(Ready(128, 64));
            reader.emplace(id, expected, true);
            ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
            reader->Go();
            ASSERT_TRUE(WaitUntil([&] { return reader->Frames() > 0; }, kFrameTimeoutMs));
            ASSERT_EQ(TQRSimUnplugAtNextRequest(handle, kFpgaRegBurstWrite), 0);
            EXPECT_EQ(Bounded("TQRSetImageSize", 5000, [&] { return TQRSetImageSize(id, 64, 32); }),
                      ResultOperationFailed);
            unplugged = Clock::now();
            break;
    }

    if (reader) {
        // Where the byte count unplugs, it does so with the bytes of the last
        // frame or of the one after it: the wait counts from that frame.
        const bool ended = reader->Ended(milliseconds(kFrameTimeoutMs));
        if (!ended) TQRGetCameraCount();  // the removal ends the wait in any case
        reader->Join();
        ASSERT_TRUE(ended) << "the reader waited on a gone device";
        EXPECT_EQ(reader->Result(), ResultOperationFailed);
        EXPECT_EQ(reader->Wrong(), 0) << "a frame delivered wrong";
        if (framesBefore > 0) {
            EXPECT_EQ(reader->Frames(), framesBefore);
            if (!unplugged) unplugged = reader->LastFrame();
        } else if (phase != Phase::SettingChange) {
            EXPECT_EQ(reader->Frames(), 0);
        }
        EXPECT_LT(reader->EndedAt() - *unplugged, kReaderEnds);
    }
    if (phase == Phase::Idle) {
        EXPECT_NE(TQROpenCamera(id), ResultOk);
        EXPECT_EQ(State(id), StateClosed);
    } else {
        EXPECT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, 1000))
            << "the capture thread ends";
        ASSERT_NO_FATAL_FAILURE(ExpectDeviceCallsFail(initialised));
    }

    EXPECT_EQ(Bounded("TQRGetCameraCount", kCountLimitMs, [] { return TQRGetCameraCount(); }), 0);
    TQRCameraState state = kFillInt;
    EXPECT_EQ(TQRGetCameraState(id, &state), ResultInvalidId);

    // A camera plugged afterwards works.
    ASSERT_NO_FATAL_FAILURE(Ready(128, 64));
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(Current(TQRSimPatternRamp)));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, UnplugPhaseTest,
    ::testing::Values(PhaseCase{"Idle", Phase::Idle}, PhaseCase{"Open", Phase::Open},
                      PhaseCase{"Initialised", Phase::Initialised},
                      PhaseCase{"Streaming", Phase::Streaming},
                      PhaseCase{"MidFrame", Phase::MidFrame},
                      PhaseCase{"MidLongExposure", Phase::MidLongExposure},
                      PhaseCase{"AwaitingTrigger", Phase::AwaitingTrigger, 0x178B},
                      PhaseCase{"FlashWrite", Phase::FlashWrite},
                      PhaseCase{"SettingChange", Phase::SettingChange}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_it
