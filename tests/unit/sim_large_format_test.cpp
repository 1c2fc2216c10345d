// The large-format family's sensors (IMX455, IMX533, IMX571) at register
// level: each case writes the registers the family's drivers write for a
// window, readout mode and bit depth, with the FPGA crop they use, and the
// frame must hold exactly the sensor window the driver asked for. Then the
// long exposure read out at the readout pulse, the ready bit and its stuck
// fault, and the gain the sensor decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "sim_frame_harness.h"

namespace {

using namespace std::chrono_literals;
using simframe::Bytes;
using simframe::Camera;
using simframe::Geometry;
using simframe::Reference;

enum class Sensor { Imx455, Imx533, Imx571 };

struct Model {
    Sensor sensor;
    uint32_t width;
    uint32_t height;
    bool isColor;
};

Model ModelOf(uint16_t productId) {
    switch (productId) {
        case 0x4554:
            return {Sensor::Imx455, 9576, 6388, true};
        case 0x4555:
            return {Sensor::Imx455, 9576, 6388, false};
        case 0x5330:
            return {Sensor::Imx533, 3008, 3008, true};
        case 0x5331:
            return {Sensor::Imx533, 3008, 3008, false};
        case 0x5714:
            return {Sensor::Imx571, 6252, 4176, true};
        default:
            return {Sensor::Imx571, 6252, 4176, false};
    }
}

// A window as the engine asks for it (delivered pixels, soft bin 1).
struct Case {
    const char* name;
    uint16_t productId;
    uint8_t hardBin;
    bool is16Bit;
    uint16_t startX;
    uint16_t startY;
    uint16_t width = 64;
    uint16_t height = 32;
    bool fpgaDisagrees = false;  // the FPGA's 16-bit flag the other way
    bool keepDummies = false;    // FPGA crop 0, 0: the dummy lines and columns show
    uint8_t sensorMode = 0;      // 1: Low Noise
};

// What the driver programmed: where the sensor window starts, the crop it
// drops, and the sensor readout as a frame with crop 0 shows it.
struct Programmed {
    uint32_t sensorStartX = 0;
    uint32_t sensorStartY = 0;
    uint16_t cropColumns = 0;
    uint16_t cropLines = 0;
    uint16_t dummyColumns = 0;   // of the mode, before what the sensor reads
    uint32_t readoutStartX = 0;  // first column the sensor reads
    uint32_t readoutWidth = 0;   // sensor pixels per line after the dummies
};

uint16_t ControlRegister(Sensor s) { return s == Sensor::Imx571 ? 0x01EE : 0x019E; }

// The register program of the family's CamStartPosSet and CamSizeSet for
// the registers that shape the frame.
bool ProgramWindow(Camera& camera, const Case& c, const Model& m, Programmed& p) {
    tqr::TQRUsb& usb = camera.Usb();
    const uint32_t f = c.hardBin;
    const uint32_t x = c.startX;
    const uint32_t y = c.startY * f;
    bool ok = true;
    const auto reg = [&](uint16_t address, uint8_t value) {
        ok = ok && usb.SensorRegWrite(address, value);
    };
    const auto reg16 = [&](uint16_t address, uint16_t value) {
        ok = ok && camera.Sensor16(address, value);
    };
    p.sensorStartY = y;
    switch (m.sensor) {
        case Sensor::Imx455: {
            reg(0x0001, f == 2 ? 0x86 : f == 3 ? 0x89 : (c.is16Bit ? 0x00 : 0x80) + c.sensorMode);
            reg(0x00A5, f == 3 ? 0 : 1);
            if (f == 3) {
                p.sensorStartX = x * f;
                p.dummyColumns = 8;
                p.cropColumns = static_cast<uint16_t>(x + 8);
                p.cropLines = 10;
                p.readoutWidth = m.width;
            } else {
                const uint32_t a = x * f / 16 * 16;
                reg16(0x00A6, static_cast<uint16_t>(a / 16));
                p.sensorStartX = p.readoutStartX = a;
                p.dummyColumns = p.cropColumns = f == 2 ? 12 : 24;
                p.cropLines = f == 2 ? 14 : 34;
                p.readoutWidth = f * (c.width + p.cropColumns);
            }
            reg16(0x0006, static_cast<uint16_t>(y + (f == 3 ? 27 : 25)));
            reg16(0x0008, static_cast<uint16_t>(c.height + (f == 1 ? 0 : 2)));
            reg16(0x018C, static_cast<uint16_t>(c.width + (f == 2 ? 12 : 24)));
            break;
        }
        case Sensor::Imx533: {
            reg(0x0001, f == 2 ? 0x84 : f == 3 ? 0x88 : (c.is16Bit ? 0x40 : 0x80) + c.sensorMode);
            if (f == 1) {
                const uint32_t a = x / 16 * 16;
                reg16(0x00A6, static_cast<uint16_t>(a / 16));
                reg(0x00A5, 1);
                p.sensorStartX = p.readoutStartX = a;
                p.cropLines = 18;
                p.readoutWidth = f * c.width + 4;
            } else {
                reg(0x00A5, 0);
                p.sensorStartX = x * f;
                p.cropColumns = static_cast<uint16_t>(x);
                p.cropLines = f == 2 ? 10 : 8;
                p.readoutWidth = m.width;
            }
            reg16(0x0006, static_cast<uint16_t>(y + 15));
            reg16(0x0008, static_cast<uint16_t>(c.height + (f == 3 ? 4 : f == 1 ? 2 : 0)));
            reg16(0x018C, static_cast<uint16_t>(f * c.width + 4));
            break;
        }
        case Sensor::Imx571: {
            reg(0x0001, f == 2 ? 0x05 : f == 3 ? 0x07 : c.sensorMode);
            reg(0x0002, f == 1 && c.is16Bit ? 0x80 : 0x54);
            p.sensorStartX = x * f;
            p.dummyColumns = f == 3 ? 8 : f == 2 ? 12 : 24;
            p.cropColumns = static_cast<uint16_t>(x + p.dummyColumns);
            p.cropLines = f == 3 ? 10 : f == 2 ? 16 : 34;
            p.readoutWidth = m.width;
            reg16(0x0008, static_cast<uint16_t>(y + 25));
            reg16(0x000A, c.height);
            break;
        }
    }
    const bool fpga16 = c.is16Bit != c.fpgaDisagrees;
    const uint8_t code = f == 1 && c.is16Bit ? 3 : 1;
    return ok &&
           usb.FpgaCropSet(c.keepDummies ? 0 : p.cropColumns, c.keepDummies ? 0 : p.cropLines) &&
           usb.FpgaGeometrySet(c.width, c.height, fpga16, code, false, 0) &&
           usb.FpgaFrameTimingSet(1000, 100) && usb.FpgaExpTimeSet(1000);
}

// As the family's CamStart: stream on, 0x0000 = 4, control register 1, FPGA run.
bool Operate(Camera& camera, Sensor s) {
    tqr::TQRUsb& usb = camera.Usb();
    return usb.StreamSet(true) && usb.SensorRegWrite(0x0000, 0x04) &&
           usb.SensorRegWrite(ControlRegister(s), 0x01) && usb.FpgaRun();
}

Geometry OutputOf(const Case& c) {
    Geometry g;
    g.width = c.width;
    g.height = c.height;
    g.fpga16 = c.is16Bit != c.fpgaDisagrees;
    return g;
}

// The frame a correct camera sends for the case.
Reference ReferenceFor(const Case& c, const Model& m, const Programmed& p) {
    Reference ref;
    ref.sensorWidth = m.width;
    ref.sensorHeight = m.height;
    ref.isColor = m.isColor;
    ref.g = OutputOf(c);
    // In the binned modes the sensor's output suits either FPGA depth.
    ref.g.sensor16 = c.hardBin == 1 ? c.is16Bit : ref.g.fpga16;
    ref.g.hardBin = c.hardBin;
    ref.g.cropColumns = ref.g.cropLines = 0;  // the reference starts at what it describes
    if (c.keepDummies) {
        // Dummy lines, then lines of dummy columns and what the sensor reads.
        ref.dummyLines = p.cropLines;
        ref.dummyColumns = p.dummyColumns;
        ref.g.startX = static_cast<uint16_t>(p.readoutStartX);
        ref.g.windowWidth = static_cast<uint16_t>(std::min<uint32_t>(p.readoutWidth, 0xFFFF));
    } else {
        // The window the driver asked for, whatever the sensor reads around it.
        ref.dummyLines = 0;
        ref.g.startX = static_cast<uint16_t>(p.sensorStartX);
        ref.g.windowWidth = static_cast<uint16_t>(c.width * c.hardBin);
    }
    ref.g.startY = static_cast<uint16_t>(p.sensorStartY);
    ref.g.windowHeight = static_cast<uint16_t>(c.height * c.hardBin);
    return ref;
}

void CheckFrames(const Case& c) {
    SCOPED_TRACE(c.name);
    const Model m = ModelOf(c.productId);
    Camera camera(c.productId);
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
    Programmed p;
    ASSERT_TRUE(ProgramWindow(camera, c, m, p));
    ASSERT_TRUE(Operate(camera, m.sensor));
    const Geometry out = OutputOf(c);
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(out)));
    const Bytes want = ReferenceFor(c, m, p).PixelBytes();
    for (int i = 0; i < 2; ++i) {
        Bytes frame;
        ASSERT_TRUE(camera.ReadGood(frame)) << "frame " << i;
        const Bytes pixels = simframe::PixelsOf(frame);
        ASSERT_EQ(pixels, want) << simframe::FirstDifference(pixels, want,
                                                             c.width * (out.fpga16 ? 2 : 1));
    }
}

TEST(SimLargeFormat, DriverWindowsGiveTheirPixels) {
    const Case cases[] = {
        {"IMX455 normal 8-bit, start on the 16-column step", 0x4554, 1, false, 160, 40},
        {"IMX455 normal 16-bit, start between steps", 0x4555, 1, true, 201, 33},
        {"IMX455 2x2 colour, 16-bit output", 0x4554, 2, true, 96, 20},
        {"IMX455 3x3 colour, start row + 27", 0x4554, 3, false, 50, 11},
        {"IMX455 3x3 mono, 16-bit output", 0x4555, 3, true, 7, 5},
        {"IMX533 normal 16-bit", 0x5331, 1, true, 48, 70},
        {"IMX533 normal 8-bit colour", 0x5330, 1, false, 37, 9},
        {"IMX533 2x2 colour, column window off", 0x5330, 2, false, 30, 12},
        {"IMX533 3x3 mono, 16-bit output", 0x5331, 3, true, 21, 4},
        {"IMX571 normal 16-bit, FPGA cuts the columns", 0x5714, 1, true, 333, 222},
        {"IMX571 normal 8-bit", 0x5715, 1, false, 5, 3},
        {"IMX571 2x2 mono", 0x5715, 2, false, 100, 50},
        {"IMX571 3x3 colour, 16-bit output", 0x5714, 3, true, 40, 30},
    };
    for (const Case& c : cases) CheckFrames(c);
}

// With the crop at 0 the dummy lines and columns of each normal readout show,
// and a bit mode the FPGA does not share sends markers.
TEST(SimLargeFormat, DummiesAndBitMode) {
    auto dummies = [](const char* name, uint16_t productId, bool is16Bit) {
        Case c{name, productId, 1, is16Bit, 64, 16};
        c.keepDummies = true;
        c.height = 48;
        return c;
    };
    auto disagree = [](const char* name, uint16_t productId, bool is16Bit) {
        Case c{name, productId, 1, is16Bit, 0, 0};
        c.fpgaDisagrees = true;
        return c;
    };
    auto lowNoise = [](const char* name, uint16_t productId, bool is16Bit) {
        Case c{name, productId, 1, is16Bit, 32, 8};
        c.sensorMode = 1;
        return c;
    };
    const Case cases[] = {
        lowNoise("IMX455 Low Noise 8-bit reads as normal", 0x4555, false),
        lowNoise("IMX533 Low Noise 16-bit reads as normal", 0x5331, true),
        lowNoise("IMX571 Low Noise 16-bit reads as normal", 0x5715, true),
        dummies("IMX455: 34 lines, 24 columns", 0x4555, false),
        dummies("IMX533: 18 lines", 0x5331, true),
        dummies("IMX571: 34 lines, 24 columns", 0x5715, false),
        disagree("IMX455 sensor 8-bit, FPGA 16-bit", 0x4555, false),
        disagree("IMX533 sensor 16-bit, FPGA 8-bit", 0x5331, true),
        disagree("IMX571 sensor 8-bit, FPGA 16-bit", 0x5715, false),
    };
    for (const Case& c : cases) CheckFrames(c);
}

// Frames flow only while both the class's control register reads 1 and
// 0x0000 reads 4 (the drivers' standby writes 5 to both).
TEST(SimLargeFormat, FramesFlowOnlyWhileOperating) {
    struct State {
        uint8_t control;
        uint8_t mode;
        bool flows;
    };
    const State states[] = {{0x01, 0x04, true},
                            {0x05, 0x04, false},
                            {0x01, 0x05, false},
                            {0x05, 0x05, false},
                            {0x01, 0x04, true}};
    const Case c{"IMX571 operate", 0x5715, 1, false, 0, 0};
    Camera camera(c.productId);
    ASSERT_TRUE(camera.Ready());
    Programmed p;
    ASSERT_TRUE(ProgramWindow(camera, c, ModelOf(c.productId), p));
    ASSERT_TRUE(Operate(camera, Sensor::Imx571));
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(OutputOf(c))));
    for (const State& s : states) {
        SCOPED_TRACE(testing::Message()
                     << "control " << int{s.control} << ", 0x0000 " << int{s.mode});
        ASSERT_TRUE(camera.Restart([&] {
            EXPECT_TRUE(camera.Usb().SensorRegWrite(0x01EE, s.control));
            EXPECT_TRUE(camera.Usb().SensorRegWrite(0x0000, s.mode));
        }));
        Bytes frame;
        EXPECT_EQ(camera.Read(frame, 0), s.flows ? 1 : -3);
    }
}

constexpr int kStatus = 42;
constexpr int kFrameHeld = 7;

class SimLargeFormatLongExposure : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera_.Ready());
        Programmed p;
        ASSERT_TRUE(ProgramWindow(camera_, case_, ModelOf(case_.productId), p));
        ASSERT_TRUE(camera_.Usb().FpgaExpModeSet(true, false));
        ASSERT_TRUE(camera_.Begin(simframe::FrameBytes(OutputOf(case_))));
        ASSERT_TRUE(Operate(camera_, Sensor::Imx533));
    }
    bool Ready() const { return (camera_.Fpga(kStatus) & 0x02) != 0; }
    bool Held() const { return (camera_.Fpga(kFrameHeld) & 0x10) != 0; }
    // The capture thread's long exposure with the family's CamLongExpSet: the
    // exposure runs, the hold is entered and left, leaving ends in the pulse.
    void ExposeToPulse() {
        tqr::TQRUsb& usb = camera_.Usb();
        ASSERT_TRUE(usb.FpgaLongExpSet(true));
        ASSERT_TRUE(usb.SensorRegWrite(0x019E, 0x05));
        ASSERT_TRUE(usb.FpgaHold1Set(true));
        ASSERT_TRUE(usb.FpgaHold2Set(true));
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(usb.FpgaHold2Set(false));
        ASSERT_TRUE(usb.SensorRegWrite(0x019E, 0x01));
        ASSERT_TRUE(usb.FpgaHold1Set(false));
        EXPECT_FALSE(Ready()) << "no readout before the pulse";
        ASSERT_TRUE(usb.FpgaReadoutPulse());
    }
    Case case_{"IMX533 long exposure", 0x5331, 1, true, 0, 0};
    Camera camera_{0x5331};
};

// Readout starts at the pulse and takes one frame period (5 ms); the ready
// bit sets when it ends; the clear of bit 0 and repeated pulses (as the
// driver's wait for ready sends them) read nothing more.
TEST_F(SimLargeFormatLongExposure, ReadsOutAtThePulse) {
    ExposeToPulse();
    const auto pulsed = simframe::Clock::now();
    EXPECT_FALSE(Ready()) << "readout running";
    Bytes frame;
    ASSERT_EQ(camera_.Read(frame), 1);
    EXPECT_GE(simframe::Clock::now() - pulsed, 4ms);
    EXPECT_TRUE(simframe::WellFormed(frame, simframe::FrameBytes(OutputOf(case_))));
    EXPECT_TRUE(Ready());
    EXPECT_TRUE(Held());
    ASSERT_TRUE(camera_.Usb().FpgaReadoutPulse());
    ASSERT_TRUE(camera_.Usb().FpgaLongExpSet(false));
    ASSERT_TRUE(camera_.Usb().FpgaReadoutPulse());
    Bytes none;
    EXPECT_EQ(camera_.Read(none, 0), -3) << "one exposure, one frame";
    EXPECT_TRUE(Ready());

    // A clear without a pulse reads nothing; the pulse that follows does.
    camera_.Usb().BulkCancel();
    ASSERT_TRUE(camera_.Begin(simframe::FrameBytes(OutputOf(case_))));
    ASSERT_TRUE(camera_.Usb().FpgaLongExpSet(true));
    EXPECT_FALSE(Ready()) << "a new exposure clears the ready bit";
    ASSERT_TRUE(camera_.Usb().FpgaLongExpSet(false));
    EXPECT_EQ(camera_.Read(none, 0), -3);
    camera_.Usb().BulkCancel();
    ASSERT_TRUE(camera_.Begin(simframe::FrameBytes(OutputOf(case_))));
    ASSERT_TRUE(camera_.Usb().FpgaReadoutPulse());
    ASSERT_EQ(camera_.Read(frame), 1);
    EXPECT_TRUE(Ready());
}

TEST_F(SimLargeFormatLongExposure, StuckReadyBitNeverSets) {
    EXPECT_EQ(TQRSimSetReadyStuck(camera_.Handle(), 2), -1);
    EXPECT_EQ(TQRSimSetReadyStuck(camera_.Handle() + 1, 1), -1);
    ASSERT_EQ(TQRSimSetReadyStuck(camera_.Handle(), 1), 0);
    ExposeToPulse();
    Bytes frame;
    ASSERT_EQ(camera_.Read(frame), 1) << "the frame still comes";
    EXPECT_FALSE(Ready());
    EXPECT_TRUE(Held());
    ASSERT_TRUE(camera_.Usb().FpgaReadoutPulse());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(Ready());
    ASSERT_EQ(TQRSimSetReadyStuck(camera_.Handle(), 0), 0);
    EXPECT_TRUE(Ready());
}

// The gain as the drivers split it: the auxiliary stage 0x067F, conversion
// gain and the 12-bit code; brightness follows the total.
TEST(SimLargeFormat, GainFollowsTheDecodedStages) {
    struct Stage {
        const char* name;
        uint8_t aux;
        uint8_t conversion;
        double r;  // 0.1 dB in the code
        double total;
    };
    const Stage stages[] = {
        {"g 0: auxiliary 0x22, r 30", 0x22, 0, 30, 0},
        {"g 200: low conversion gain, r 170", 0x00, 0, 170, 200},
        {"g 325: high conversion gain, r 200", 0x00, 1, 200, 325},
        {"g 20: auxiliary 0x11, r 15", 0x11, 0, 15, 20},
    };
    double reference = 0;
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.name);
        Camera camera(0x5331);
        ASSERT_TRUE(camera.Ready());
        Case c{"gain", 0x5331, 1, true, 1000, 1000, 128, 64};
        Programmed p;
        ASSERT_TRUE(ProgramWindow(camera, c, ModelOf(c.productId), p));
        ASSERT_TRUE(camera.Usb().FpgaFrameTimingSet(20000, 100));  // 100 ms frames
        ASSERT_TRUE(camera.Usb().FpgaExpTimeSet(100000));
        const auto code = static_cast<uint16_t>((1 - std::pow(10.0, -s.r / 200)) * 4095);
        ASSERT_TRUE(camera.Usb().SensorRegWrite(0x002D, s.conversion));
        ASSERT_TRUE(camera.Usb().SensorRegWriteAux(0x067F, s.aux));
        ASSERT_TRUE(camera.Sensor16(0x0030, code));
        ASSERT_TRUE(Operate(camera, Sensor::Imx533));
        ASSERT_TRUE(camera.Begin(simframe::FrameBytes(OutputOf(c))));
        Bytes frame;
        ASSERT_TRUE(camera.ReadGood(frame));
        const double signal = simframe::SkySignal(frame);
        if (reference == 0) {
            reference = signal;
            ASSERT_GT(reference, 50);
            continue;
        }
        const double want = reference * std::pow(10.0, s.total / 200);
        EXPECT_NEAR(signal, want, want * 0.1) << "reference " << reference;
    }
}

}  // namespace
