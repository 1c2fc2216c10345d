// tqrcap list [--json]: the number of cameras, then one line per camera.
#include <cstdio>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "json.h"
#include "text.h"

namespace tqrcap {
namespace {

// Walks the camera indexes from 0 to the count and shows each camera as a table line or as an
// element of one JSON object. Table lines are printed as the loop goes, while JSON elements are
// gathered in a vector and printed after it. A camera that cannot be read does not end the list,
// but it turns the exit code into a failure.
constexpr OptionRule kOptions[] = {{"--json", false}};

// Holds a selection of the properties for telling cameras apart. Comparing isColor with TQRTrue
// hands over a bool instead of the SDK's own type.
std::string CameraJson(int index, const TQRCameraProperties& props) {
    return JsonObject()
        .Add("index", index)
        .Add("cameraId", props.cameraId)
        .Add("model", FieldText(props.modelName))
        .Add("sensor", FieldText(props.sensorName))
        .Add("productId", ProductIdText(props))
        .Add("maxWidth", props.maxWidth)
        .Add("maxHeight", props.maxHeight)
        .Add("colour", props.isColor == TQRTrue)
        .Add("serialNumber", FieldText(props.serialNumber))
        .Add("devicePath", FieldText(props.devicePath))
        .Text();
}

}  // namespace

int RunList(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArguments(args, kOptions, parsed, error) || !parsed.positionals.empty()) {
        // When parsing succeeds but a positional was given, error is still empty and the usage
        // line stands in for it.
        return Fail(kExitUsage, error.empty() ? "usage: tqrcap list [--json]" : error);
    }
    const bool json = parsed.Has("--json");
    const int count = sdk.getCameraCount();
    if (!json) {
        std::printf("%d camera%s found\n", count, count == 1 ? "" : "s");
        if (count > 0) {
            std::printf("%-5s %-3s %-32s %-8s %-11s %-6s %s\n", "INDEX", "ID", "MODEL", "SENSOR",
                        "MAX SIZE", "TYPE", "SERIAL");
        }
    }
    // The starting value covers the case without read errors. One failed camera changes it to
    // kExitFailed, and later good ones do not change it back.
    int status = count > 0 ? kExitOk : kExitNoCamera;
    std::vector<std::string> cameras;
    for (int index = 0; index < count; ++index) {
        TQRCameraProperties props{};
        const TQRResult r = sdk.getCameraProperties(index, &props);
        if (r != ResultOk) {
            // In JSON mode nothing may be printed here, as it would break the single object. The
            // failed camera is left out of the array while count still includes it: 3 cameras with
            // one unreadable give count 3 and two elements.
            if (!json) {
                std::printf("%-5d (properties unavailable: %s)\n", index,
                            ResultText(sdk, r).c_str());
            }
            status = kExitFailed;
            continue;
        }
        if (json) {
            cameras.push_back(CameraJson(index, props));
            continue;
        }
        const std::string size =
            std::to_string(props.maxWidth) + "x" + std::to_string(props.maxHeight);
        std::printf("%-5d %-3d %-32s %-8s %-11s %-6s %s\n", index, props.cameraId,
                    FieldText(props.modelName).c_str(), FieldText(props.sensorName).c_str(),
                    size.c_str(), props.isColor == TQRTrue ? "colour" : "mono",
                    FieldText(props.serialNumber).c_str());
    }
    if (json) {
        std::printf("%s\n",
                    JsonObject().Add("count", count).AddRaw("cameras", JsonArray(cameras)).Text().c_str());
    }
    // Comes after the JSON output, so a program reading it gets an object with an empty array even
    // when no camera is there.
    if (count <= 0) {
        return Fail(kExitNoCamera, "no camera found");
    }
    return status;
}

}  // namespace tqrcap
