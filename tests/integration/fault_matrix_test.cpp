// Every fault kind of the virtual camera in every kind of capture: single,
// continuous, long (with and without the camera's image buffer) and
// triggered. Each case takes one exposure with the fault, checks what it
// delivered (every frame intact against the ramp), the dropped-images count
// and whether the exposure ended failed, then takes the next exposure without
// a fault, which must deliver as usual.
#include <string>

#include "capture_fixture.h"

namespace tqr_it {
namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr unsigned kLongUs = 1000000;  // the long-exposure threshold of these models

// What one exposure gave: frames delivered (all intact), the dropped-images
// count (read while a continuous or triggered capture still runs, after the
// end of a single one, where it reads 0 again) and whether a wait for a frame
// failed.
struct Outcome {
    int frames = 0;
    unsigned dropped = 0;
    bool failed = false;
    bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.frames << " frames, " << o.dropped << " dropped" << (o.failed ? ", failed" : "");
}

struct Mode {
    const char* name;
    int pid;
    bool single;
    bool trigger;
    unsigned exposureUs;
    int frames;  // frames one exposure delivers when nothing goes wrong
    // A frame that goes wrong on the pipe (short, corrupt header, sequence
    // mismatch, stall), and control requests that fail as the capture starts.
    Outcome badFrame;
    Outcome controlFail;
};

constexpr Mode kModes[] = {
    // A bad pass costs a single frame one of its four passes.
    {"Single", 0x5850, true, false, kPacedExposureUs, 1, {1, 0, false}, {1, 0, false}},
    // A bad or missing frame costs one restart and one count.
    {"Continuous", 0x5850, false, false, kPacedExposureUs, 5, {5, 1, false}, {5, 1, false}},
    // The camera sends the held frame again: no count. A start whose sensor
    // start failed holds no frame, so that exposure is lost and counted.
    {"LongHeld", 0x5850, false, false, kLongUs, 1, {1, 0, false}, {1, 1, false}},
    // A single long exposure gets one pass.
    {"LongNoBuffer", 0x178B, true, false, kLongUs, 1, {0, 0, true}, {0, 0, true}},
    // A triggered frame that goes wrong ends that exposure failed, counted;
    // the next one needs a new arming.
    {"Triggered", 0x178B, false, true, kPacedExposureUs, 1, {0, 1, true}, {0, 1, true}},
};

struct FaultKind {
    const char* name;
    int fault;
};

constexpr FaultKind kFaults[] = {
    {"ShortChunk", TQRSimFaultShortChunk},   {"CorruptHeader", TQRSimFaultCorruptHeader},
    {"SeqMismatch", TQRSimFaultSeqMismatch}, {"FlaggedFrame", TQRSimFaultFlaggedFrame},
    {"Stall", TQRSimFaultStall},             {"ControlFail", TQRSimFaultControlFail},
    {"FlashWriteFail", TQRSimFaultFlashWriteFail},
};

struct Case {
    Mode mode;
    FaultKind fault;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.mode.name << "/" << c.fault.name; }

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Mode& m : kModes) {
        for (const FaultKind& f : kFaults) cases.push_back({m, f});
    }
    return cases;
}

class FaultMatrixTest : public CaptureTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        const Mode& m = GetParam().mode;
        // Paced frames at the USB3 rate: a reader keeps up, so no bad frame
        // meets a full ring (where it would be dropped unchecked).
        ASSERT_NO_FATAL_FAILURE(Open(m.pid, false));
        ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
        ASSERT_NO_FATAL_FAILURE(Window(1, kWidth, kHeight, 8, 4));
        expected = ExpectedRaw(Current(TQRSimPatternRamp));
        ASSERT_EQ(SetInt(id, CfgExposure, static_cast<int>(m.exposureUs)), ResultOk);
        if (m.trigger) {
            ASSERT_EQ(TQRSetTrgModeEnable(id, TQRTrue), ResultOk);
        }
    }

    // One exposure of the mode; whileOn runs while a continuous or triggered
    // capture still runs, or once a single one has ended.
    void Expose(Outcome& o, const std::function<void()>& whileOn = [] {}) {
        const Mode& m = GetParam().mode;
        ASSERT_EQ(TQRStartExposure(id, m.single ? TQRTrue : TQRFalse), ResultOk);
        int timeoutMs = static_cast<int>(m.exposureUs / 1000) + kFrameTimeoutMs;
        if (m.trigger) {
            ASSERT_EQ(TQRSimTrigger(handle), 0);
            // The frame, or the failed exposure, after which none comes.
            ASSERT_TRUE(WaitUntil([&] { return ImageReady(id) || Dropped(id) > 0; }, timeoutMs));
            timeoutMs = 300;
        }
        Bytes frame;
        for (int n = 0; n < m.frames; ++n) {
            if (Grab(frame, timeoutMs) != ResultOk) {
                o.failed = true;
                break;
            }
            ++o.frames;
            EXPECT_TRUE(SameFrame(frame, expected, kWidth, 1)) << "frame " << n;
        }
        if (m.single) {
            ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
        }
        whileOn();
        o.dropped = Dropped(id);
        if (!m.single) {
            EXPECT_EQ(State(id), StateExposing);
            ASSERT_EQ(TQRStopExposure(id), ResultOk);
        }
    }

    // Waits for the cooler thread's temperature reading, the only request an
    // idle camera makes (every 3 s): a control fault armed now meets the
    // capture's requests alone.
    void AfterCoolerReading() {
        const long long before = TQRSimRequestCount(handle);
        ASSERT_TRUE(WaitUntil([&] { return TQRSimRequestCount(handle) != before; }, 5000));
    }

    // A custom ID set under a failing flash write: refused while a capture
    // runs (the flash untouched), else it fails. The ID stays either way.
    void SetCustomIdUnderFailingFlash() {
        const std::string before = Text(ById(id).customId);
        const FlashRecord record = PeekCustomIdRecord(handle);
        const bool running = State(id) == StateExposing;
        ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultFlashWriteFail, 1), 0);
        const unsigned char text[] = "dawn";
        EXPECT_EQ(TQRSetUserCustomID(id, text, 4),
                  running ? ResultExposing : ResultOperationFailed);
        EXPECT_EQ(Text(ById(id).customId), before);
        if (running) {
            EXPECT_EQ(PeekCustomIdRecord(handle), record) << "a refused set writes nothing";
        }
        ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultFlashWriteFail, 0), 0);
    }

    Bytes expected;
};

TEST_P(FaultMatrixTest, OneExposureWithTheFaultThenTheNextWorks) {
    const Mode& m = GetParam().mode;
    const int fault = GetParam().fault.fault;
    const Outcome clean{m.frames, 0, false};
    Outcome want = clean;
    Outcome got;
    switch (fault) {
        case TQRSimFaultFlaggedFrame:  // delivered: "HQI" is off
            ASSERT_EQ(TQRSimInjectFault(handle, fault, 1), 0);
            ASSERT_NO_FATAL_FAILURE(Expose(got));
            break;
        case TQRSimFaultControlFail:
            want = m.controlFail;
            ASSERT_NO_FATAL_FAILURE(AfterCoolerReading());
            ASSERT_EQ(TQRSimInjectFault(handle, fault, 1), 0);
            ASSERT_NO_FATAL_FAILURE(Expose(got));
            break;
        case TQRSimFaultFlashWriteFail:
            ASSERT_NO_FATAL_FAILURE(Expose(got, [&] { SetCustomIdUnderFailingFlash(); }));
            break;
        default:
            want = m.badFrame;
            ASSERT_EQ(TQRSimInjectFault(handle, fault, 1), 0);
            ASSERT_NO_FATAL_FAILURE(Expose(got));
    }
    EXPECT_EQ(got, want) << "the exposure with the fault";

    Outcome next;
    ASSERT_NO_FATAL_FAILURE(Expose(next));
    EXPECT_EQ(next, clean) << "the next exposure";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultMatrixTest, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                             return std::string(info.param.mode.name) + "_" +
                                    info.param.fault.name;
                         });

}  // namespace
}  // namespace tqr_it
