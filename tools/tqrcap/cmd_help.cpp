// tqrcap help COMMAND: the usage and options of one command. A command
// without a text here shows its line of the command table.
#include <cstdio>
#include <string>

#include "commands.h"

namespace tqrcap {
namespace {

// Prints how one command is used, from one of two sources. RunHelp first resolves the typed name
// with FindCommand, so a text in kHelp can be reached only through a name that lookup knows. It
// then scans kHelp for the resolved name and writes the text unchanged, or builds a short usage
// from the command's own name, arguments and summary. No camera is needed: the Sdk parameter has
// no name and is not used.
struct HelpText {
    // Compared by content with the name of the found command, so it has to be spelled exactly as
    // there. With another spelling the entry is never matched and the command gets the short form.
    std::string_view command;
    // A view of a string literal, which lives as long as the program. It carries its own final
    // newline, because the printing code adds none.
    std::string_view text;
};

// These texts are kept by hand, apart from the option rules that the parser uses, so an option
// added to a command's kOptions has to be added here too. Adjacent literals join into one string,
// and only the \n in them break lines. The order of entries is free, as the search goes by name.
constexpr HelpText kHelp[] = {
    {"list",
     "usage: tqrcap list [--json]\n\n"
     "Counts the cameras and shows one line per camera: index, camera ID, model,\n"
     "sensor, full size, colour or mono, serial number.\n"
     "  --json   one JSON object: {\"count\": N, \"cameras\": [...]}\n"},
    {"info",
     "usage: tqrcap info [INDEX] [--json]\n\n"
     "Every property of camera INDEX (default 0), then the firmware and FPGA\n"
     "versions read from the opened camera and the SDK library in use.\n"
     "  --json   one JSON object with the same fields\n"},
    {"get",
     "usage: tqrcap get [NAME] [--index N] [--json]\n\n"
     "Without NAME every configuration item with its value, type, range, default\n"
     "and flags; with NAME that item's value. Names match in any case; quote names\n"
     "with spaces (\"Flip Hori\").\n"
     "  --json   one JSON object per item (an array without NAME)\n"},
    {"set",
     "usage: tqrcap set NAME VALUE [--auto] [--index N]\n\n"
     "Writes the item and shows the value the camera kept: values outside the\n"
     "item's range are clamped, and a note says so. A negative value for an item\n"
     "that has no negative values is refused (the camera would read it as a huge\n"
     "number). --auto switches the item to automatic where it can be.\n"},
    {"capture",
     "usage: tqrcap capture [--index N] [--exposure US] [--gain G] [--bin B]\n"
     "                      [--roi X,Y,W,H] [--format raw8|raw16|rgb24|mono8]\n"
     "                      [--count N] [--out DIR] [--type light|dark|bias|flat]\n"
     "                      [--flip none|hori|vert|both] [--timeout MS]\n"
     "                      [--cool TARGET [--cool-timeout S]]\n\n"
     "Takes N frames (one single exposure, or a continuous capture for more) and\n"
     "writes each as DIR/SENSOR_NNNN.fits (default DIR ./captures), numbered after\n"
     "the highest file already there. DIR is created and checked for writing before\n"
     "anything else happens. Values the camera clamps are noted. Exposures of a\n"
     "second or more show a countdown on stderr (with the sensor temperature and\n"
     "cooler power while cooling). Ctrl-C stops the exposure at once, writes\n"
     "nothing for it and exits with 130. A file appears only when it is complete.\n"},
    {"record",
     "usage: tqrcap record [--index N] [--exposure US] [--gain G] [--bin B]\n"
     "                     [--roi X,Y,W,H] [--format raw8|raw16|rgb24|mono8]\n"
     "                     [--flip none|hori|vert|both] [--count N] [--seconds S]\n"
     "                     [--out FILE.ser] [--timeout MS]\n\n"
     "Records a continuous capture into one SER video (default\n"
     "./captures/SENSOR_YYYYMMDD-HHMMSS.ser, UTC) until N frames, S seconds or\n"
     "Ctrl-C. The frame options are those of capture. A live line shows frames,\n"
     "frame rate and dropped frames; the last line gives the file, frames, mean\n"
     "frame rate, dropped frames and the readout time taken off the time stamps\n"
     "(each frame's exposure start, as capture's DATE-OBS). The file appears only\n"
     "when it is complete, its frame count right after Ctrl-C too; an existing\n"
     "file is never replaced.\n"},
    {"cool",
     "usage: tqrcap cool TARGET [--timeout S] [--index N]\n\n"
     "Sets TargetTemp and CoolerOn, then shows the temperature and cooler power\n"
     "each second until the sensor is within 0.5 C of TARGET or S seconds (600)\n"
     "pass. The cooler stops when the command ends. Ctrl-C exits with 130.\n"},
    {"dark",
     "usage: tqrcap dark N [--exposure US] [--index N]\n\n"
     "Averages N full-frame RAW16 dark frames, writes the dead-pixel table made\n"
     "from them to the camera and loads it.\n"},
    {"guide",
     "usage: tqrcap guide north|south|east|west MS [--index N]\n\n"
     "Switches the guide line on for MS milliseconds.\n"},
    {"models",
     "usage: tqrcap models [--json]\n\n"
     "Every supported product ID with its model, sensor, size, pixel size, colour\n"
     "or mono, cooler, guide port, hardware binning, bins and formats, as the SDK\n"
     "reports them for a virtual camera of that product (libtqrcamera_sim.so).\n"},
};

}  // namespace

// Takes exactly one name: "help list" prints the text of list, while no name or two names end in
// the usage error.
int RunHelp(const Sdk&, CommandArgs args) {
    if (args.size() != 1) {
        return Fail(kExitUsage, "usage: tqrcap help [COMMAND]");
    }
    // Has to come before the search of kHelp, which reads command->name. The null result of an
    // unknown name is turned away just below.
    const Command* command = FindCommand(args[0]);
    if (command == nullptr) {
        return Fail(kExitUsage, "unknown command '" + args[0] + "' (tqrcap --help lists them)");
    }
    for (const HelpText& help : kHelp) {
        // Compares with the name in the found entry, not with the typed word, so FindCommand alone
        // decides which spellings are accepted.
        if (help.command == command->name) {
            // Written by length, since a string_view promises no terminating zero. It also keeps
            // the text out of a printf format, where a percent sign would be taken as a
            // conversion.
            std::fwrite(help.text.data(), 1, help.text.size(), stdout);
            return kExitOk;
        }
    }
    // Reached when no kHelp entry matched, so a command without a text still gets an answer and
    // success. The std::string temporaries give %s its terminating zero and live until the whole
    // printf call is done.
    std::printf("usage: tqrcap %s %s\n\n%s\n", std::string(command->name).c_str(),
                std::string(command->arguments).c_str(), std::string(command->summary).c_str());
    return kExitOk;
}

}  // namespace tqrcap
