// tqrcap set NAME VALUE [--auto] [--index N]: writes one configuration item
// with the union member of its type, then reads it back, since the camera
// clamps values into the item's range.
#include <cstdio>
#include <optional>
#include <vector>

#include "arguments.h"
#include "camera_session.h"
#include "commands.h"
#include "config_items.h"
#include "text.h"

namespace tqrcap {
namespace {

// Changes one setting of a camera and reports what the camera made of it. RunSet looks the name up
// among the items of the opened camera and checks that the item allows the change. It then asks
// the SDK for the item's type, which decides how the text is parsed and how the result is printed.
// All refusals come before setConfig, so a rejected command leaves the item as it was.
constexpr OptionRule kOptions[] = {{"--index", true}, {"--auto", false}};

}  // namespace

int RunSet(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    std::optional<long long> index;
    if (!ParseArguments(args, kOptions, parsed, error) ||
        !IntOption(parsed, "--index", 0, 1000, index, error)) {
        return Fail(kExitUsage, error);
    }
    // Exactly two are wanted, so an unquoted name with a space counts as two words and ends here:
    // Flip Hori 1 makes three.
    if (parsed.positionals.size() != 2) {
        return Fail(kExitUsage,
                    "usage: tqrcap set NAME VALUE [--auto] [--index N]; quote names with spaces "
                    "(\"Flip Hori\")");
    }
    const std::string& name = parsed.positionals[0];
    const std::string& text = parsed.positionals[1];
    const bool wantAuto = parsed.Has("--auto");

    CameraSession camera(sdk);
    if (const int opened = camera.Open(static_cast<int>(index.value_or(0))); opened != kExitOk) {
        return opened;
    }
    std::vector<TQRConfigAttributes> items;
    if (!ListConfigItems(sdk, camera.id(), items, error)) {
        return Fail(kExitFailed, error);
    }
    // The result is used until the end of the function, so items must stay alive and unchanged as
    // long as item is in use.
    const TQRConfigAttributes* item = FindConfigItem(items, name);
    if (item == nullptr) {
        return Fail(kExitUsage,
                    camera.label() + " has no item '" + name + "'; its items: " + ItemNames(items));
    }
    const std::string itemName = FieldText(item->name);
    if (item->isWritable != TQRTrue) {
        return Fail(kExitUnsupported, itemName + " is read-only");
    }
    // Asked only when --auto was given; an item without automatic mode can still be set by hand.
    if (wantAuto && item->isAutoSupported != TQRTrue) {
        return Fail(kExitUnsupported, itemName + " cannot be automatic on " + camera.label());
    }
    TQRValueType type = ValueInt;
    TQRResult r = sdk.getConfigValueType(item->configId, &type);
    if (r != ResultOk) {
        return Fail(kExitFailed,
                    "cannot learn the type of " + itemName + ": " + ResultText(sdk, r));
    }
    // Starts out zeroed; the parser then fills in the value according to type, and a text that
    // does not fit is refused.
    TQRConfigValue value{};
    if (!ParseConfigValue(type, text, value)) {
        const char* wanted = type == ValueInt     ? "a whole number"
                             : type == ValueFloat ? "a number"
                                                  : "0 or 1 (on/off, true/false, yes/no)";
        return Fail(kExitUsage,
                    itemName + " wants " + std::string(wanted) + ", not '" + text + "'");
    }
    // Despite its name it returns true when the value may be written; false comes with the reason
    // in error.
    if (!RefuseNegative(*item, value, error)) {
        return Fail(kExitUsage, error);
    }
    // VALUE is sent along with --auto too, so the command needs a number even when the camera is
    // to take over.
    r = sdk.setConfig(camera.id(), item->configId, value, wantAuto ? TQRTrue : TQRFalse);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot set " + itemName + ": " + ResultText(sdk, r));
    }
    ConfigReading reading;
    // Success of setConfig does not prove that the value was kept as sent, so only a new reading
    // can be shown as the result.
    r = ReadConfig(sdk, camera.id(), item->configId, reading);
    if (r != ResultOk) {
        return Fail(kExitFailed,
                    itemName + " was set but cannot be read back: " + ResultText(sdk, r));
    }
    // Prints the value that was read back, not the one asked for, and the automatic state as the
    // camera reports it.
    std::printf("%s = %s (%s%s)\n", itemName.c_str(), ValueText(type, reading.value).c_str(),
                TypeName(type), reading.isAuto ? ", auto" : "");
    // Compares the value sent with the one kept: 500 sent to an item that ends at 100 reads back
    // as 100. The command still succeeds, since clamping is only worth a note.
    NoteIfClamped(*item, value, reading.value);
    return kExitOk;
}

}  // namespace tqrcap
