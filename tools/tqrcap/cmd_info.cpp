// tqrcap info [INDEX]: every field of the camera's properties, then the
// firmware and FPGA versions read from the opened camera.
#include <charconv>
#include <cstdio>

#include "commands.h"
#include "text.h"

namespace tqrcap {
namespace {

void Row(const char* label, const std::string& value) {
    std::printf("  %-16s %s\n", label, value.c_str());
}

void PrintProperties(const TQRCameraProperties& p) {
    char pixel[32];
    std::snprintf(pixel, sizeof pixel, "%.2f um", p.pixelSizeUm);
    char product[16];
    std::snprintf(product, sizeof product, "0x%04X", static_cast<unsigned>(p.productId));
    const std::string customId = FieldText(p.customId);
    Row("Model name", FieldText(p.modelName));
    Row("Custom ID", customId.empty() ? "(none)" : customId);
    Row("Camera ID", std::to_string(p.cameraId));
    Row("Product ID", product);
    Row("Sensor", FieldText(p.sensorName));
    Row("Max size", std::to_string(p.maxWidth) + " x " + std::to_string(p.maxHeight));
    Row("Bit depth", std::to_string(p.bitDepth));
    Row("Colour", YesNo(p.isColor));
    Row("Bayer pattern", BayerName(p.bayerPattern));
    Row("Pixel size", pixel);
    Row("Guide port", YesNo(p.hasGuidePort));
    Row("Cooler", YesNo(p.hasCooler));
    Row("USB3", YesNo(p.isUsb3));
    Row("Hardware bin", YesNo(p.hasHardwareBin));
    Row("Bins", BinList(p));
    Row("Formats", FormatList(p));
    Row("Serial number", FieldText(p.serialNumber));
    Row("Device path", FieldText(p.devicePath));
}

bool ParseIndex(const std::string& text, int& index) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, index);
    return ec == std::errc{} && ptr == end && index >= 0;
}

}  // namespace

int RunInfo(const Sdk& sdk, CommandArgs args) {
    int index = 0;
    if (args.size() > 1 || (args.size() == 1 && !ParseIndex(args[0], index))) {
        return Fail(kExitUsage, "usage: tqrcap info [INDEX], INDEX a number from 0");
    }
    const int count = sdk.getCameraCount();
    if (count <= 0) {
        return Fail(kExitNoCamera, "no camera found");
    }
    if (index >= count) {
        return Fail(kExitNoCamera, "no camera at index " + std::to_string(index) + " (" +
                                       std::to_string(count) + " found)");
    }
    TQRCameraProperties props{};
    const TQRResult r = sdk.getCameraProperties(index, &props);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot read the properties of camera " + std::to_string(index) +
                                     ": " + ResultText(sdk, r));
    }
    std::printf("Camera %d\n", index);
    PrintProperties(props);

    const TQRResult opened = sdk.openCamera(props.cameraId);
    if (opened != ResultOk) {
        return Fail(kExitFailed,
                    "cannot open camera " + std::to_string(index) + ": " + ResultText(sdk, opened));
    }
    int fw = 0, fpgaA = 0, fpgaB = 0, fpgaC = 0;
    const TQRResult versions =
        sdk.getCameraFwAndFpgaVer(props.cameraId, &fw, &fpgaA, &fpgaB, &fpgaC);
    sdk.closeCamera(props.cameraId);
    if (versions != ResultOk) {
        return Fail(kExitFailed,
                    "cannot read the firmware and FPGA versions: " + ResultText(sdk, versions));
    }
    char fwText[32];
    std::snprintf(fwText, sizeof fwText, "%d (0x%02X)", fw, static_cast<unsigned>(fw));
    char fpgaText[64];
    std::snprintf(fpgaText, sizeof fpgaText, "A %d, B 0x%06X, C %d", fpgaA,
                  static_cast<unsigned>(fpgaB), fpgaC);
    Row("Firmware", fwText);
    Row("FPGA", fpgaText);
    return kExitOk;
}

}  // namespace tqrcap
