// tqrcap get [NAME] [--index N]: one configuration item's value and type, or
// every item of the camera with its value, range, default and flags.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "arguments.h"
#include "camera_session.h"
#include "commands.h"
#include "config_items.h"
#include "json.h"
#include "text.h"

namespace tqrcap {
namespace {

// Fetches the camera's item list once and serves every form of the command from it. Ranges,
// defaults and flags come from that list, while the current value and auto state take a separate
// read per item. Without a name the whole list is printed as a table or a JSON array; with one,
// the matching item is printed as a line or a JSON object. Both JSON forms build their objects
// with the same function, so the fields agree.
constexpr OptionRule kOptions[] = {{"--index", true}, {"--json", false}};

// The reading must come from a successful ReadConfig, which both callers check first. Value,
// minimum, maximum and default are all rendered by the item's one valueType, and they go in
// through AddRaw because ValueJson already returns JSON text.
std::string ItemJson(const TQRConfigAttributes& item, const ConfigReading& reading) {
    const TQRValueType type = item.valueType;
    return JsonObject()
        .Add("name", FieldText(item.name))
        .Add("configId", item.configId)
        .Add("type", TypeName(type))
        .AddRaw("value", ValueJson(type, reading.value))
        .AddRaw("min", ValueJson(type, item.minValue))
        .AddRaw("max", ValueJson(type, item.maxValue))
        .AddRaw("default", ValueJson(type, item.defaultValue))
        .Add("writable", item.isWritable == TQRTrue)
        .Add("autoSupported", item.isAutoSupported == TQRTrue)
        .Add("auto", reading.isAuto)
        .Text();
}

// Every item as a JSON array; an item that cannot be read fails the command.
int PrintAllJson(const Sdk& sdk, const CameraSession& camera,
                 const std::vector<TQRConfigAttributes>& items) {
    // The objects are collected first and printed only once the last read has succeeded, so a
    // failure never leaves half an array on the output.
    std::vector<std::string> objects;
    for (const TQRConfigAttributes& item : items) {
        ConfigReading reading;
        const TQRResult r = ReadConfig(sdk, camera.id(), item.configId, reading);
        if (r != ResultOk) {
            return Fail(kExitFailed,
                        "cannot read " + FieldText(item.name) + ": " + ResultText(sdk, r));
        }
        objects.push_back(ItemJson(item, reading));
    }
    std::printf("%s\n", JsonArray(objects).c_str());
    return kExitOk;
}

// The auto state is named only for items that support it: a writable item with auto switched on
// gives "writable, auto on", one without auto support just "writable".
std::string Flags(const TQRConfigAttributes& item, const ConfigReading& reading) {
    std::string flags = item.isWritable == TQRTrue ? "writable" : "read-only";
    if (item.isAutoSupported == TQRTrue) {
        flags += reading.isAuto ? ", auto on" : ", auto off";
    }
    return flags;
}

// Goes through the list twice, first to find the width of the name column and then to print. An
// item that cannot be read keeps its row, with the error in parentheses as its value, and the
// remaining items still follow.
int PrintAll(const Sdk& sdk, const CameraSession& camera,
             const std::vector<TQRConfigAttributes>& items) {
    // Starts at 4, the length of the heading "NAME", so the column is never narrower than its
    // title. A longest name of 11 characters makes it 11.
    std::size_t nameWidth = 4;
    for (const TQRConfigAttributes& item : items) {
        nameWidth = std::max(nameWidth, FieldText(item.name).size());
    }
    // The * in the printf format takes its width as an int, not a size_t.
    const int w = static_cast<int>(nameWidth);
    std::printf("%-*s  %-12s %-5s  %-12s %-12s %-12s %s\n", w, "NAME", "VALUE", "TYPE", "MIN",
                "MAX", "DEFAULT", "FLAGS");
    // One failed read is enough to make the whole command return kExitFailed, though the table is
    // printed to its end.
    int status = kExitOk;
    for (const TQRConfigAttributes& item : items) {
        ConfigReading reading;
        const TQRResult r = ReadConfig(sdk, camera.id(), item.configId, reading);
        const std::string value = r == ResultOk ? ValueText(item.valueType, reading.value)
                                                : "(" + ResultText(sdk, r) + ")";
        if (r != ResultOk) {
            status = kExitFailed;
        }
        std::printf("%-*s  %-12s %-5s  %-12s %-12s %-12s %s\n", w, FieldText(item.name).c_str(),
                    value.c_str(), TypeName(item.valueType),
                    ValueText(item.valueType, item.minValue).c_str(),
                    ValueText(item.valueType, item.maxValue).c_str(),
                    ValueText(item.valueType, item.defaultValue).c_str(),
                    Flags(item, reading).c_str());
    }
    return status;
}

}  // namespace

int RunGet(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    std::optional<long long> index;
    if (!ParseArguments(args, kOptions, parsed, error) ||
        !IntOption(parsed, "--index", 0, 1000, index, error)) {
        return Fail(kExitUsage, error);
    }
    // An item name containing a space and typed without quotes arrives as two positionals, which
    // is why the message explains quoting.
    if (parsed.positionals.size() > 1) {
        return Fail(
            kExitUsage,
            "usage: tqrcap get [NAME] [--index N] [--json]; quote names with spaces (\"Flip Hori\")");
    }
    CameraSession camera(sdk);
    if (const int opened = camera.Open(static_cast<int>(index.value_or(0))); opened != kExitOk) {
        return opened;
    }
    std::vector<TQRConfigAttributes> items;
    if (!ListConfigItems(sdk, camera.id(), items, error)) {
        return Fail(kExitFailed, error);
    }
    const bool json = parsed.Has("--json");
    if (parsed.positionals.empty()) {
        return json ? PrintAllJson(sdk, camera, items) : PrintAll(sdk, camera, items);
    }
    const std::string& name = parsed.positionals.front();
    const TQRConfigAttributes* item = FindConfigItem(items, name);
    // An unknown name counts as a usage error, unlike a failed read, and the message lists the
    // names this camera does have.
    if (item == nullptr) {
        return Fail(kExitUsage,
                    camera.label() + " has no item '" + name + "'; its items: " + ItemNames(items));
    }
    ConfigReading reading;
    const TQRResult r = ReadConfig(sdk, camera.id(), item->configId, reading);
    if (r != ResultOk) {
        return Fail(kExitFailed,
                    "cannot read " + FieldText(item->name) + ": " + ResultText(sdk, r));
    }
    // A named item is printed as a bare object, not as an array with one element, so a script must
    // expect a different shape from the full listing.
    if (json) {
        std::printf("%s\n", ItemJson(*item, reading).c_str());
        return kExitOk;
    }
    std::printf("%s = %s (%s%s)\n", FieldText(item->name).c_str(),
                ValueText(item->valueType, reading.value).c_str(), TypeName(item->valueType),
                reading.isAuto ? ", auto" : "");
    return kExitOk;
}

}  // namespace tqrcap
