// tqrcap cool TARGET [--timeout S] [--index N]: cools the sensor to TARGET
// degrees Celsius and waits for it. The camera is closed when tqrcap ends,
// which stops the cooler; to image cold, use capture --cool.
#include <optional>

#include "arguments.h"
#include "camera_session.h"
#include "commands.h"
#include "cooling.h"
#include "interrupt.h"

namespace tqrcap {
namespace {

constexpr OptionRule kOptions[] = {{"--index", true}, {"--timeout", true}};

}  // namespace

int RunCool(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    std::optional<long long> index;
    std::optional<long long> timeout;
    if (!ParseArguments(args, kOptions, parsed, error) ||
        !IntOption(parsed, "--index", 0, 1000, index, error) ||
        !IntOption(parsed, "--timeout", 1, 86400, timeout, error)) {
        return Fail(kExitUsage, error);
    }
    long long target = 0;
    if (parsed.positionals.size() != 1 || !ParseInt(parsed.positionals[0], -100, 100, target)) {
        return Fail(kExitUsage,
                    "usage: tqrcap cool TARGET [--timeout S] [--index N], TARGET whole degrees C");
    }
    CameraSession camera(sdk);
    if (const int opened = camera.Open(static_cast<int>(index.value_or(0))); opened != kExitOk) {
        return opened;
    }
    CatchInterrupt();
    return CoolTo(sdk, camera, static_cast<int>(target),
                  static_cast<int>(timeout.value_or(kDefaultCoolTimeoutS)));
}

}  // namespace tqrcap
