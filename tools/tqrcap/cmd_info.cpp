// tqrcap info [INDEX]: every field of the camera's properties, then the
// firmware and FPGA versions read from the opened camera.
#include <cstdio>
#include <optional>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "fits_writer.h"
#include "json.h"
#include "text.h"

namespace tqrcap {
namespace {

// Collects everything known about one camera into a list of Field rows and prints that list as a
// table or as one JSON object. RunInfo checks the index against the camera count, reads the
// properties by index, and then uses the camera ID from them to open the camera for its version
// numbers. PropertyFields makes the first rows, and the versions and library path are appended
// after it. Printing waits until every read has succeeded, so an error never follows half a table.
constexpr OptionRule kOptions[] = {{"--json", false}};

// One row of the properties: its label in the table and its JSON name and
// value; both forms come from this one list.
struct Field {
    // Label and key are kept as bare pointers, so they have to outlive the row; the callers here
    // pass string literals.
    const char* label;
    const char* key;
    std::string text;
    // A finished JSON value, with its quotes or brackets already in place. It is later inserted
    // raw, so plain text must be quoted before it is stored here.
    std::string json;
};

// The table shows the text as it is; only the JSON form is quoted and escaped.
Field Text(const char* label, const char* key, const std::string& text) {
    return {label, key, text, JsonQuote(text)};
}
// The text is passed separately because the table may show more than the number: firmware 18 is 18
// in JSON but "18 (0x12)" in the table.
Field Number(const char* label, const char* key, long long number, const std::string& text) {
    return {label, key, text, std::to_string(number)};
}
Field Flag(const char* label, const char* key, TQRBool value) {
    return {label, key, YesNo(value), value == TQRTrue ? "true" : "false"};
}

// The order of this list is the order of output in both forms. A new property needs one row here
// and no change to the printing code.
std::vector<Field> PropertyFields(const TQRCameraProperties& p) {
    const double pixelUm = FloatAsDecimal(static_cast<float>(p.pixelSizeUm));
    char pixel[32];
    std::snprintf(pixel, sizeof pixel, "%.2f um", pixelUm);
    char pixelJson[32];
    // Up to nine significant digits without trailing zeros, where the table has two fixed
    // decimals: a value of 2.9 gives 2.9 here and "2.90 um" there.
    std::snprintf(pixelJson, sizeof pixelJson, "%.9g", pixelUm);
    // Read once for both forms, which differ when it is empty: the table says "(none)", while JSON
    // keeps the empty string so that a program need not know that word.
    const std::string customId = FieldText(p.customId);
    return {
        Text("Model name", "model", FieldText(p.modelName)),
        {"Custom ID", "customId", customId.empty() ? "(none)" : customId, JsonQuote(customId)},
        Number("Camera ID", "cameraId", p.cameraId, std::to_string(p.cameraId)),
        Text("Product ID", "productId", ProductIdText(p)),
        Text("Sensor", "sensor", FieldText(p.sensorName)),
        {"Max size", "maxSize", std::to_string(p.maxWidth) + " x " + std::to_string(p.maxHeight),
         "[" + std::to_string(p.maxWidth) + ", " + std::to_string(p.maxHeight) + "]"},
        Number("Bit depth", "bitDepth", p.bitDepth, std::to_string(p.bitDepth)),
        Flag("Colour", "colour", p.isColor),
        Text("Bayer pattern", "bayerPattern", BayerName(p.bayerPattern)),
        {"Pixel size", "pixelSizeUm", pixel, pixelJson},
        Flag("Guide port", "guidePort", p.hasGuidePort),
        Flag("Cooler", "cooler", p.hasCooler),
        Flag("USB3", "usb3", p.isUsb3),
        Flag("Hardware bin", "hardwareBin", p.hasHardwareBin),
        {"Bins", "bins", BinList(p), BinsJson(p)},
        {"Formats", "formats", FormatList(p), FormatsJson(p)},
        Text("Serial number", "serialNumber", FieldText(p.serialNumber)),
        Text("Device path", "devicePath", FieldText(p.devicePath)),
    };
}

}  // namespace

int RunInfo(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    // Stays 0 when no INDEX is given, which makes the first camera the default.
    long long index = 0;
    // The order of these tests matters: positionals[0] is read only after the size is known to be
    // 1.
    if (!ParseArguments(args, kOptions, parsed, error) || parsed.positionals.size() > 1 ||
        (parsed.positionals.size() == 1 && !ParseInt(parsed.positionals[0], 0, 1000, index))) {
        return Fail(kExitUsage, "usage: tqrcap info [INDEX] [--json], INDEX a number from 0");
    }
    const bool json = parsed.Has("--json");
    const int count = sdk.getCameraCount();
    if (count <= 0) {
        return Fail(kExitNoCamera, "no camera found");
    }
    // Indexes count from 0, so with 2 cameras index 2 is already past the end.
    if (index >= count) {
        return Fail(kExitNoCamera, "no camera at index " + std::to_string(index) + " (" +
                                       std::to_string(count) + " found)");
    }
    TQRCameraProperties props{};
    const TQRResult r = sdk.getCameraProperties(static_cast<int>(index), &props);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot read the properties of camera " + std::to_string(index) +
                                     ": " + ResultText(sdk, r));
    }
    std::vector<Field> fields = PropertyFields(props);

    const TQRResult opened = sdk.openCamera(props.cameraId);
    if (opened != ResultOk) {
        return Fail(kExitFailed,
                    "cannot open camera " + std::to_string(index) + ": " + ResultText(sdk, opened));
    }
    int fw = 0, fpgaA = 0, fpgaB = 0, fpgaC = 0;
    const TQRResult versions =
        sdk.getCameraFwAndFpgaVer(props.cameraId, &fw, &fpgaA, &fpgaB, &fpgaC);
    // Closed before the result is checked, so that the error return below does not leave the
    // camera open.
    sdk.closeCamera(props.cameraId);
    if (versions != ResultOk) {
        return Fail(kExitFailed,
                    "cannot read the firmware and FPGA versions: " + ResultText(sdk, versions));
    }
    char fwText[32];
    // The cast matches %X, which takes an unsigned value. Two digits are the least shown: 5
    // becomes "5 (0x05)".
    std::snprintf(fwText, sizeof fwText, "%d (0x%02X)", fw, static_cast<unsigned>(fw));
    char fpgaText[64];
    // B is padded to six hexadecimal digits in the table, so 4660 shows as 0x001234. JSON gets all
    // three as plain numbers.
    std::snprintf(fpgaText, sizeof fpgaText, "A %d, B 0x%06X, C %d", fpgaA,
                  static_cast<unsigned>(fpgaB), fpgaC);
    fields.push_back(Number("Firmware", "firmware", fw, fwText));
    fields.push_back({"FPGA", "fpga", fpgaText,
                      JsonObject().Add("a", fpgaA).Add("b", fpgaB).Add("c", fpgaC).Text()});
    fields.push_back(Text("SDK library", "library", sdk.libraryPath));

    if (json) {
        JsonObject object;
        object.Add("index", static_cast<int>(index));
        for (const Field& field : fields) {
            // AddRaw, because field.json is already encoded; adding it as a string would quote it
            // a second time.
            object.AddRaw(field.key, field.json);
        }
        std::printf("%s\n", object.Text().c_str());
        return kExitOk;
    }
    std::printf("Camera %lld\n", index);
    for (const Field& field : fields) {
        std::printf("  %-16s %s\n", field.label, field.text.c_str());
    }
    return kExitOk;
}

}  // namespace tqrcap
