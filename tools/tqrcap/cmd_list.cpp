// tqrcap list: the number of cameras, then one line per camera.
#include <cstdio>

#include "commands.h"
#include "text.h"

namespace tqrcap {

int RunList(const Sdk& sdk, CommandArgs args) {
    if (!args.empty()) {
        return Fail(kExitUsage, "list takes no arguments");
    }
    const int count = sdk.getCameraCount();
    std::printf("%d camera%s found\n", count, count == 1 ? "" : "s");
    if (count <= 0) {
        return Fail(kExitNoCamera, "no camera found");
    }
    std::printf("%-5s %-3s %-32s %-8s %-11s %-6s %s\n", "INDEX", "ID", "MODEL", "SENSOR",
                "MAX SIZE", "TYPE", "SERIAL");
    int status = kExitOk;
    for (int index = 0; index < count; ++index) {
        TQRCameraProperties props{};
        const TQRResult r = sdk.getCameraProperties(index, &props);
        if (r != ResultOk) {
            std::printf("%-5d (properties unavailable: %s)\n", index, ResultText(sdk, r).c_str());
            status = kExitFailed;
            continue;
        }
        const std::string size =
            std::to_string(props.maxWidth) + "x" + std::to_string(props.maxHeight);
        std::printf("%-5d %-3d %-32s %-8s %-11s %-6s %s\n", index, props.cameraId,
                    FieldText(props.modelName).c_str(), FieldText(props.sensorName).c_str(),
                    size.c_str(), props.isColor == TQRTrue ? "colour" : "mono",
                    FieldText(props.serialNumber).c_str());
    }
    return status;
}

}  // namespace tqrcap
