// tqrcap: the SDK's command-line tool. Global options, then a command from
// the command table; the SDK library is loaded at run time.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "sdk.h"
#include "sim_products.h"
#include "usbfs_limit.h"

namespace tqrcap {
namespace {

// What ParseOptions learns from the command line before any library is loaded. Run acts on it, so
// a mistake in the global options is reported without touching a camera.
struct Options {
    bool help = false;
    bool sim = false;
    std::vector<int> simProducts;
    std::optional<SimPattern> simPattern;
    std::vector<std::string> words;  // the command and its arguments
};

// The caller passes the stream: stdout when help was asked for, stderr after a mistake. The
// command list comes from Commands(), while the option text further down is plain text that must
// be edited by hand when an option changes.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tqrcap [--sim PRODUCT[,PRODUCT...] [--sim-pattern P]] COMMAND "
                 "[ARGS]\n\nCommands:\n");
    for (const Command& command : Commands()) {
        const std::string head = std::string(command.name) + " " + std::string(command.arguments);
        // %-26s pads short heads to a common column; a longer one is printed whole and pushes its
        // summary to the right.
        std::fprintf(out, "  %-26s %s\n", head.c_str(), std::string(command.summary).c_str());
    }
    // The only conversion in this text is the %s for the sensor names, so a literal percent sign
    // added here has to be written as %%.
    std::fprintf(out,
                 "\ntqrcap help COMMAND shows a command's options. list, info, get and models\n"
                 "take --json for output that programs read.\n"
                 "\nEvery command but list and info takes --index N (default 0) to choose the\n"
                 "camera; each command opens and initialises it, so settings made with set last\n"
                 "only for that command. Quote item names with spaces: set \"Flip Hori\" 1.\n"
                 "\ncapture options:\n"
                 "  --exposure US    exposure in microseconds     --gain G        gain\n"
                 "  --bin B          bin factor                   --count N       frames (1)\n"
                 "  --roi X,Y,W,H    window start and size, in binned pixels (full frame)\n"
                 "  --format F       raw8, raw16, rgb24 or mono8 (the camera's default, raw8)\n"
                 "  --out DIR        folder for SENSOR_NNNN.fits files (./captures)\n"
                 "  --timeout MS     longest wait for one frame (exposure + 10 s)\n"
                 "  --type T         light (default), dark, bias or flat: the FITS IMAGETYP\n"
                 "  --flip F         none, hori, vert or both\n"
                 "  --cool TARGET    cool to TARGET C first   --cool-timeout S   its limit (600)\n"
                 "\nrecord options: those of capture for the frame (--exposure, --gain, --bin,\n"
                 "--roi, --format, --flip, --timeout), and\n"
                 "  --count N        frames   --seconds S   recording time (else until Ctrl-C)\n"
                 "  --out FILE.ser   the video (./captures/SENSOR_YYYYMMDD-HHMMSS.ser)\n"
                 "\nOptions:\n"
                 "  --sim PRODUCTS   use libtqrcamera_sim.so and plug one virtual camera per\n"
                 "                   product: a product ID (0x5850) or a sensor name (IMX585);\n"
                 "                   repeat the option or separate products with commas\n"
                 "  --sim-pattern P  what the virtual cameras see: scene (default), ramp,\n"
                 "                   column, row or constant:V\n"
                 "  -h, --help       show this help\n\n"
                 "Sensor names: %s\n\n"
                 "Exit status: 0 success, 1 an SDK call failed or timed out, 2 bad command\n"
                 "line, 3 SDK library not loadable, 4 no camera found, 5 the camera lacks what\n"
                 "was asked (cooler, guide port, format, bin, writable item), 130 stopped by\n"
                 "Ctrl-C.\n",
                 SimSensorNames().c_str());
}

// Global options are taken wherever they stand; every other word goes to the
// command, so commands may have options of their own.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    // Index 0 is the program name. An option written as two words advances i itself to take its
    // value, so the loop does not see that value as a word of its own.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--sim" || arg.rfind("--sim=", 0) == 0) {
            std::string list;
            if (arg == "--sim") {
                // argv[argc] is null and a std::string must not be built from it, so an option
                // that ends the line without its value is refused first.
                if (i + 1 >= argc) {
                    error = "--sim needs a product ID or sensor name";
                    return false;
                }
                list = argv[++i];
            } else {
                // The prefix with its equals sign is 6 characters, so --sim=IMX585 leaves IMX585.
                list = arg.substr(6);
            }
            options.sim = true;
            if (!ParseSimProducts(list, options.simProducts, error)) {
                return false;
            }
        } else if (arg == "--sim-pattern" || arg.rfind("--sim-pattern=", 0) == 0) {
            std::string text;
            if (arg == "--sim-pattern") {
                if (i + 1 >= argc) {
                    error = "--sim-pattern needs a pattern";
                    return false;
                }
                text = argv[++i];
            } else {
                // Here the prefix is 14 characters, so --sim-pattern=ramp leaves ramp.
                text = arg.substr(14);
            }
            SimPattern pattern;
            if (!ParseSimPattern(text, pattern, error)) {
                return false;
            }
            // Stored only once it has parsed; when the option is repeated, the last one wins.
            options.simPattern = pattern;
        } else if (options.words.empty() && arg.size() > 1 && arg[0] == '-') {
            // Reached only before the command word. In "--foo list" the word --foo is refused
            // here, while in "capture --gain 10" the command is already in words, so --gain is
            // passed on to it. A lone "-" is too short for the test and counts as a word.
            error = "unknown option " + arg;
            return false;
        } else {
            options.words.push_back(arg);
        }
    }
    return true;
}

// The checks run from cheap to costly: command line, help, command name, then the library and the
// virtual cameras. A failure returns at once with an exit status, so the command runs only when
// all of them have passed.
int Run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        Fail(kExitUsage, error);
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (options.help) {
        // "tqrcap capture --help" is "tqrcap help capture".
        if (!options.words.empty() && FindCommand(options.words.front()) != nullptr) {
            // Only the command's name is passed on, so in "capture --bin 2 --help" the other words
            // are ignored. A word that is no command falls through to the general usage.
            const std::vector<std::string> name{options.words.front()};
            return RunHelp(Sdk{}, name);
        }
        PrintUsage(stdout);
        return kExitOk;
    }
    if (options.simPattern && !options.sim) {
        return Fail(kExitUsage, "--sim-pattern needs --sim");
    }
    // A missing command is a mistake, so the usage goes to stderr with a failure status, unlike
    // the same text asked for with --help.
    if (options.words.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const Command* command = FindCommand(options.words.front());
    if (command == nullptr) {
        return Fail(kExitUsage,
                    "unknown command '" + options.words.front() + "' (tqrcap --help lists them)");
    }
    const std::vector<std::string> args(options.words.begin() + 1, options.words.end());
    // Commands that need no library are run before LoadSdk, so they work where it is not
    // installed. The Sdk they get has only null function pointers, which they must not call.
    if (command->sdkUse == SdkUse::None) {
        if (args.empty()) {
            PrintUsage(stdout);
            return kExitOk;
        }
        return command->run(Sdk{}, args);
    }
    Sdk sdk;
    // A command marked SdkUse::Sim gets the virtual camera library even without --sim. The sim
    // functions are bound only when this first argument is true.
    if (!LoadSdk(options.sim || command->sdkUse == SdkUse::Sim, sdk, error)) {
        return Fail(kExitLibrary, error);
    }
    if (!options.sim) WarnUsbfsMemoryLimit();
    // simProducts is filled only where sim is set as well, so simPlug is bound whenever this loop
    // has something to plug.
    for (int productId : options.simProducts) {
        const int handle = sdk.simPlug(kCameraVendorId, productId);
        if (handle < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "cannot plug a virtual camera 0x%04X", productId);
            return Fail(kExitFailed, text);
        }
        // The pattern is set before the command runs, so its first frame can already show it.
        // Without --sim-pattern the call is skipped.
        if (options.simPattern && sdk.simSetPattern(handle, options.simPattern->pattern,
                                                    options.simPattern->value) != 0) {
            return Fail(kExitFailed, "cannot set the test pattern of a virtual camera");
        }
    }
    // The command's return value becomes the exit status of the process through main.
    return command->run(sdk, args);
}

}  // namespace
}  // namespace tqrcap

int main(int argc, char** argv) { return tqrcap::Run(argc, argv); }
