// tqrcap models [--json]: every supported product ID with its capabilities.
// The SDK reports a model's properties only for a camera it has found, so
// each product is plugged as a virtual camera (at most 16 at a time, the
// registry's size) and its properties read as any application reads them.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "fits_writer.h"
#include "json.h"
#include "sim_products.h"
#include "text.h"

namespace tqrcap {
namespace {

// Builds a table of all supported models by running them through the SDK in batches of virtual
// cameras. RunModels plugs a batch, has the SDK count it, reads each camera into a Model and
// unplugs the batch before the next one. Only when all batches are done are the models sorted and
// printed, as a table or through ModelJson. The order of plug, count, read and unplug has to stay,
// since each batch needs the slots of the one before.
constexpr OptionRule kOptions[] = {{"--json", false}};
// The batch size of the loop in RunModels. A larger value would plug more cameras at once than the
// registry holds.
constexpr std::size_t kRegistrySlots = 16;

struct Model {
    TQRCameraProperties props{};
    // Kept beside the properties because it comes from a call of its own, not from
    // TQRCameraProperties.
    bool trigger = false;
};

// %g drops trailing zeros, so a value of 2.4 shows as "2.4", which suits the narrow PIXEL column.
std::string PixelText(const TQRCameraProperties& p) {
    char text[32];
    std::snprintf(text, sizeof text, "%g",
                  FloatAsDecimal(static_cast<float>(p.pixelSizeUm)));
    return text;
}

// Flags are compared with TQRTrue to become bools; trigger already is one. Bins and formats arrive
// as finished JSON and are therefore added raw.
std::string ModelJson(const Model& model) {
    const TQRCameraProperties& p = model.props;
    return JsonObject()
        .Add("productId", ProductIdText(p))
        .Add("model", FieldText(p.modelName))
        .Add("sensor", FieldText(p.sensorName))
        .Add("maxWidth", p.maxWidth)
        .Add("maxHeight", p.maxHeight)
        .Add("bitDepth", p.bitDepth)
        .Add("pixelSizeUm", FloatAsDecimal(static_cast<float>(p.pixelSizeUm)))
        .Add("colour", p.isColor == TQRTrue)
        .Add("bayerPattern", BayerName(p.bayerPattern))
        .Add("cooler", p.hasCooler == TQRTrue)
        .Add("guidePort", p.hasGuidePort == TQRTrue)
        .Add("hardwareBin", p.hasHardwareBin == TQRTrue)
        .Add("trigger", model.trigger)
        .AddRaw("bins", BinsJson(p))
        .AddRaw("formats", FormatsJson(p))
        .Text();
}

}  // namespace

int RunModels(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArguments(args, kOptions, parsed, error) || !parsed.positionals.empty()) {
        return Fail(kExitUsage, error.empty() ? "usage: tqrcap models [--json]" : error);
    }
    const std::span<const int> products = SupportedProductIds();
    std::vector<Model> models;
    sdk.simUnplugAll();  // the cameras of --sim would take slots
    // With 40 products the batches start at 0, 16 and 32.
    for (std::size_t first = 0; first < products.size(); first += kRegistrySlots) {
        // Cuts the last batch to what is left: for 40 products it ends at 40 and holds 8.
        const std::size_t end = std::min(products.size(), first + kRegistrySlots);
        for (std::size_t i = first; i < end; ++i) {
            // A negative result means that the camera was not plugged. The command gives up rather
            // than print a list with a model missing.
            if (sdk.simPlug(kCameraVendorId, products[i]) < 0) {
                return Fail(kExitFailed, "cannot plug a virtual camera");
            }
        }
        const int count = sdk.getCameraCount();
        // The count has to equal the batch exactly. Fewer would leave out a model, and more would
        // mean that cameras from elsewhere are mixed in.
        if (count != static_cast<int>(end - first)) {
            return Fail(kExitFailed, "the SDK found " + std::to_string(count) + " of " +
                                         std::to_string(end - first) + " virtual cameras");
        }
        for (int index = 0; index < count; ++index) {
            // A new Model for each camera, so no value of the previous one can remain in it.
            Model model;
            const TQRResult r = sdk.getCameraProperties(index, &model.props);
            if (r != ResultOk) {
                return Fail(kExitFailed, "cannot read the properties of a virtual camera: " +
                                             ResultText(sdk, r));
            }
            TQRBool trigger = TQRFalse;
            // The call stands left of && so that trigger is filled before it is compared. A failed
            // query counts as no trigger support and does not end the command.
            model.trigger = sdk.getIsSupportTrigger(model.props.cameraId, &trigger) == ResultOk &&
                            trigger == TQRTrue;
            models.push_back(model);
        }
        // Frees the slots for the next batch; otherwise the next cameras would come on top of
        // these and the count check would fail.
        sdk.simUnplugAll();
        sdk.getCameraCount();
    }
    // Makes the output follow the product ID, whatever the order of the product list or of the
    // cameras within a batch.
    std::sort(models.begin(), models.end(), [](const Model& a, const Model& b) {
        return a.props.productId < b.props.productId;
    });
    if (parsed.Has("--json")) {
        std::vector<std::string> items;
        for (const Model& model : models) {
            items.push_back(ModelJson(model));
        }
        std::printf("%s\n", JsonObject()
                                .Add("count", static_cast<int>(models.size()))
                                .AddRaw("models", JsonArray(items))
                                .Text()
                                .c_str());
        return kExitOk;
    }
    std::printf("%-7s %-24s %-7s %-11s %-5s %-4s %-6s %-6s %-6s %-5s %-7s %-7s %s\n", "PRODUCT",
                "MODEL", "SENSOR", "MAX SIZE", "PIXEL", "BITS", "TYPE", "COOLER", "GUIDE",
                "HWBIN", "TRIGGER", "BINS", "FORMATS");
    for (const Model& model : models) {
        const TQRCameraProperties& p = model.props;
        const std::string size = std::to_string(p.maxWidth) + "x" + std::to_string(p.maxHeight);
        // For a colour sensor the TYPE column gives the Bayer pattern instead of the word colour,
        // so it answers both questions in one column.
        const std::string type = p.isColor == TQRTrue ? BayerName(p.bayerPattern) : "mono";
        // The widths repeat those of the heading above; change both together or the columns no
        // longer line up. BITS is the one number here, the rest is text.
        std::printf("%-7s %-24s %-7s %-11s %-5s %-4d %-6s %-6s %-6s %-5s %-7s %-7s %s\n",
                    ProductIdText(p).c_str(), FieldText(p.modelName).c_str(),
                    FieldText(p.sensorName).c_str(), size.c_str(), PixelText(p).c_str(),
                    p.bitDepth, type.c_str(), YesNo(p.hasCooler), YesNo(p.hasGuidePort),
                    YesNo(p.hasHardwareBin), model.trigger ? "yes" : "no", BinList(p).c_str(),
                    FormatList(p).c_str());
    }
    std::printf("%zu models\n", models.size());
    return kExitOk;
}

}  // namespace tqrcap
