// tqrcap guide north|south|east|west MS [--index N]: one guide pulse on the
// camera's guide port: the direction's line on, MS milliseconds, off.
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "arguments.h"
#include "camera_session.h"
#include "commands.h"
#include "config_items.h"
#include "text.h"

namespace tqrcap {
namespace {

// Turns the direction word into a configuration item and makes the pulse by writing 1 to it,
// sleeping, and writing 0. The item is read back after each write, so success is reported only if
// the camera confirmed both states. A guard object is armed once the line is on and switches it
// off if the function returns early; the normal path releases the guard itself to learn whether
// switching off worked.
constexpr OptionRule kOptions[] = {{"--index", true}};

constexpr const char* kUsage =
    "usage: tqrcap guide north|south|east|west MS [--index N], MS from 1 to 60000";

struct Direction {
    const char* word;
    const char* item;  // the configuration item that drives its line
};

// The second string is looked up in the camera's own item list, so it must match a name found
// there; otherwise the command ends with kExitUnsupported.
constexpr Direction kDirections[] = {{"north", "Guide North"},
                                     {"south", "Guide South"},
                                     {"east", "Guide East"},
                                     {"west", "Guide West"}};

// Switches the line off again on every way out once it has been switched on.
class LineOff {
  public:
    LineOff(const Sdk& sdk, int cameraId, TQRConfig item)
        : sdk_(sdk), cameraId_(cameraId), item_(item) {}
    // The result of this write is dropped, as a destructor cannot return it. The camera must still
    // be open here, so declare the guard after the CameraSession: locals are destroyed in reverse
    // order.
    ~LineOff() {
        if (armed_) WriteConfig(sdk_, cameraId_, item_, 0);
    }
    // An armed copy would switch the line off at its own destruction, perhaps in the middle of a
    // pulse.
    LineOff(const LineOff&) = delete;
    LineOff& operator=(const LineOff&) = delete;
    void Arm() { armed_ = true; }
    // Disarms first, so the destructor does not write a second time, and returns the result that
    // the destructor would drop.
    TQRResult Release() {
        armed_ = false;
        return WriteConfig(sdk_, cameraId_, item_, 0);
    }

  private:
    const Sdk& sdk_;
    int cameraId_;
    TQRConfig item_;
    bool armed_ = false;
};

}  // namespace

int RunGuide(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    std::optional<long long> index;
    if (!ParseArguments(args, kOptions, parsed, error) ||
        !IntOption(parsed, "--index", 0, 1000, index, error)) {
        return Fail(kExitUsage, error);
    }
    long long ms = 0;
    const Direction* direction = nullptr;
    if (parsed.positionals.size() == 2) {
        for (const Direction& d : kDirections) {
            if (EqualsIgnoreCase(parsed.positionals[0], d.word)) direction = &d;
        }
    }
    // Unless there are exactly two positionals, direction stays null and the test ends before
    // positionals[1] is read.
    if (direction == nullptr || !ParseInt(parsed.positionals[1], 1, 60000, ms)) {
        return Fail(kExitUsage, kUsage);
    }
    CameraSession camera(sdk);
    if (const int opened = camera.Open(static_cast<int>(index.value_or(0))); opened != kExitOk) {
        return opened;
    }
    if (camera.props().hasGuidePort != TQRTrue) {
        return Fail(kExitUnsupported, camera.label() + " has no guide port");
    }
    std::vector<TQRConfigAttributes> items;
    if (!ListConfigItems(sdk, camera.id(), items, error)) {
        return Fail(kExitFailed, error);
    }
    const TQRConfigAttributes* item = FindConfigItem(items, direction->item);
    if (item == nullptr) {
        return Fail(kExitUnsupported, camera.label() + " has no item '" + direction->item + "'");
    }
    // Created unarmed: if the write below fails, the function returns without a switch-off write.
    LineOff off(sdk, camera.id(), item->configId);
    // Taken before the write, so the time spent switching on and reading back counts towards the
    // pulse. With MS 500 and 20 ms spent on those, the sleep lasts about 480 ms.
    const auto start = std::chrono::steady_clock::now();
    TQRResult r = WriteConfig(sdk, camera.id(), item->configId, 1);
    if (r != ResultOk) {
        return Fail(kExitFailed,
                    "cannot switch " + std::string(direction->item) + " on: " + ResultText(sdk, r));
    }
    off.Arm();
    ConfigReading state;
    if ((r = ReadConfig(sdk, camera.id(), item->configId, state)) != ResultOk) {
        return Fail(kExitFailed,
                    "cannot read " + std::string(direction->item) + " back: " + ResultText(sdk, r));
    }
    if (state.value.boolValue != TQRTrue) {
        return Fail(kExitFailed, std::string(direction->item) + " reads off after switching on");
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    if ((r = off.Release()) != ResultOk) {
        return Fail(kExitFailed, "cannot switch " + std::string(direction->item) +
                                     " off: " + ResultText(sdk, r));
    }
    if ((r = ReadConfig(sdk, camera.id(), item->configId, state)) != ResultOk ||
        state.value.boolValue != TQRFalse) {
        return Fail(kExitFailed, std::string(direction->item) + " does not read off afterwards");
    }
    std::printf("guide %s: %s on for %lld ms, then off\n", direction->word, direction->item, ms);
    return kExitOk;
}

}  // namespace tqrcap
