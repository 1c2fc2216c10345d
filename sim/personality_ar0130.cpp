#include "personality_ar0130.h"

#include <cmath>

namespace tqr::sim {
namespace {

constexpr uint16_t kResetControl = 0x301A;
constexpr uint16_t kTriggered = 0x11C8;
constexpr uint16_t kModeContext = 0x30B0;
constexpr uint16_t kContextB = 0x2000;
constexpr uint16_t kSlowClock = 0x4000;
constexpr uint16_t kLineLength = 0x300C;
constexpr uint16_t kGainStage = 0x3EE4;
constexpr uint16_t kHighGainStage = 0xD308;
constexpr uint16_t kDigitalGain = 0x305E;
constexpr uint16_t kDigitalUnity = 32;  // the sensor's reset value: x1 in 1/32 steps

// Registers of one context.
struct Context {
    uint16_t firstRow;
    uint16_t firstColumn;
    uint16_t lastRow;
    uint16_t lastColumn;
    uint16_t frameLength;
    uint16_t coarseIntegration;
};
constexpr Context kContextA{0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x3012};
constexpr Context kContextBRegisters{0x308C, 0x308A, 0x3090, 0x308E, 0x30AA, 0x3016};

// The first pixel of the array that the window registers count from.
constexpr uint32_t kFirstColumn = 3;
constexpr uint32_t kFirstRow = 6;

// Pixel clock period in nanoseconds: 1/90 us, or 0.04 us with the slow clock.
constexpr double kFastClockNs = 1000.0 / 90.0;
constexpr double kSlowClockNs = 40.0;

// Start and size of a window from its first and last register (inclusive);
// registers not yet programmed (last not past first) read as the whole sensor.
void Span(uint32_t first, uint32_t last, uint32_t origin, uint32_t& start, uint32_t& size) {
    start = first > origin ? first - origin : 0;
    size = last > first ? last - first + 1 : 0;  // 0: to the sensor's edge
}

}  // namespace

void Ar0130Quirk(const SensorPersonality&, const SensorRegisters& registers, SensorState& state) {
    const uint16_t control = registers.Value(kResetControl);
    state.triggered = control == kTriggered;
    state.operating = state.operating || state.triggered;

    const uint16_t mode = registers.Value(kModeContext);
    const Context& c = (mode & kContextB) ? kContextBRegisters : kContextA;
    SensorReadout& readout = state.readout;
    Span(registers.Value(c.firstColumn), registers.Value(c.lastColumn), kFirstColumn,
         readout.startX, readout.width);
    Span(registers.Value(c.firstRow), registers.Value(c.lastRow), kFirstRow, readout.startY,
         readout.height);

    const double lineNs =
        ((mode & kSlowClock) ? kSlowClockNs : kFastClockNs) * registers.Value(kLineLength);
    const auto lines = [lineNs](uint32_t n) {
        return std::chrono::nanoseconds(std::llround(lineNs * n));
    };
    readout.timing = SensorTiming{lines(registers.Value(c.frameLength)),
                                  lines(registers.Value(c.coarseIntegration)), lines(1)};

    // Analogue x1, x2, x4, x8 (bits 4..5), the stage x1.25, digital in 1/32.
    const uint32_t coarse = (mode >> 4) & 0x3;
    const double stage = registers.Value(kGainStage) == kHighGainStage ? 1.25 : 1.0;
    const double digital = registers.LastWritten(kDigitalGain).value_or(kDigitalUnity) / 32.0;
    readout.gain = double(1u << coarse) * stage * digital;
}

}  // namespace tqr::sim
