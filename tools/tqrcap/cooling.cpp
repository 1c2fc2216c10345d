/*
 * Sets a target temperature, switches the cooler on and then polls the sensor until it is close
 * enough, the user interrupts or time runs out. The checks come first, so a camera without a
 * cooler or without the needed items is left unchanged. After writing the target it reads it back
 * and works with the value the camera kept. One ConfigReading is reused for all reads, so each
 * value must be copied out before the next read.
 */
#include "cooling.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "commands.h"
#include "config_items.h"
#include "interrupt.h"
#include "text.h"

namespace tqrcap {
namespace {

// The pointers lead into the item vector in CoolTo, which must stay unchanged while they are used;
// null means the camera does not offer the item.
struct CoolerItems {
    const TQRConfigAttributes* target = nullptr;
    const TQRConfigAttributes* cooler = nullptr;
    const TQRConfigAttributes* temperature = nullptr;
    const TQRConfigAttributes* power = nullptr;  // optional: progress shows "?" without it
};

}  // namespace

int CoolTo(const Sdk& sdk, const CameraSession& camera, int targetC, int timeoutS) {
    if (camera.props().hasCooler != TQRTrue) {
        return Fail(kExitUnsupported, camera.label() + " has no cooler");
    }
    std::vector<TQRConfigAttributes> items;
    std::string error;
    if (!ListConfigItems(sdk, camera.id(), items, error)) {
        return Fail(kExitFailed, error);
    }
    // The values fill the struct by position, so their order must follow the order of its fields.
    CoolerItems cooler{FindConfigItem(items, "TargetTemp"), FindConfigItem(items, "CoolerOn"),
                       FindConfigItem(items, "Temperature"),
                       FindConfigItem(items, "CoolPowerPerc")};
    if (cooler.target == nullptr || cooler.cooler == nullptr || cooler.temperature == nullptr) {
        return Fail(kExitUnsupported,
                    camera.label() + " lacks the TargetTemp, CoolerOn or Temperature item");
    }
    const int id = camera.id();
    // The target goes in before the cooler is switched on, so the cooler does not start out
    // working towards an older setting.
    TQRResult r = WriteConfig(sdk, id, cooler.target->configId, targetC);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot set TargetTemp: " + ResultText(sdk, r));
    }
    ConfigReading reading;
    r = ReadConfig(sdk, id, cooler.target->configId, reading);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot read TargetTemp: " + ResultText(sdk, r));
    }
    // The wait below uses this kept value. If 0 C was the lowest target the camera accepts and -60
    // was asked, waiting for -60 would run into the time limit.
    const int target = reading.value.intValue;
    if (target != targetC) {
        std::printf("note: the camera limits the target to %d C (range %d to %d C)\n", target,
                    cooler.target->minValue.intValue, cooler.target->maxValue.intValue);
    }
    r = WriteConfig(sdk, id, cooler.cooler->configId, 1);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot switch the cooler on: " + ResultText(sdk, r));
    }
    std::printf("cooling %s to %d C (time limit %d s)\n", camera.label().c_str(), target, timeoutS);
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::seconds(timeoutS);
    // The first pass reads at once. Later wake-up times are counted from start, not from the end
    // of the previous pass, so the time the reads take does not add up and the lines stay about
    // one second apart.
    for (Clock::time_point next = start;; next += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(next);
        r = ReadConfig(sdk, id, cooler.temperature->configId, reading);
        if (r != ResultOk) {
            return Fail(kExitFailed, "cannot read the sensor temperature: " + ResultText(sdk, r));
        }
        const double temperature = reading.value.floatValue;
        std::string power = "?";
        // The power is for display only, so a failed read shows "?" and the wait goes on, while a
        // failed temperature read ends it.
        if (cooler.power != nullptr &&
            ReadConfig(sdk, id, cooler.power->configId, reading) == ResultOk) {
            power = std::to_string(reading.value.intValue);
        }
        const long long elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        std::printf("  %4llds  sensor %6.2f C  target %d C  cooler power %s%%\n", elapsed,
                    temperature, target, power.c_str());
        std::fflush(stdout);
        // Success is tested before the interrupt and the deadline, so a reading that reaches the
        // target on the last pass still counts, and a time limit of 0 still gets one reading. With
        // a target of -10, -9.6 is 0.4 away and ends the wait; -9.4 is 0.6 away and does not.
        if (std::fabs(temperature - target) <= kCoolToleranceC) {
            std::printf("sensor at %.2f C, within %.1f C of the target\n", temperature,
                        kCoolToleranceC);
            return kExitOk;
        }
        // This is tested once per pass, so Ctrl-C may take about a second to act. None of the
        // returns in this function switches the cooler off.
        if (Interrupted()) {
            return Fail(kExitInterrupted, "interrupted while cooling");
        }
        if (Clock::now() >= deadline) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "the sensor did not reach %d C within %d s (last reading %.2f C)", target,
                          timeoutS, temperature);
            return Fail(kExitFailed, message);
        }
    }
}

}  // namespace tqrcap
