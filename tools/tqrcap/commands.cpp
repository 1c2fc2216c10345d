/*
 * Holds the fixed table that ties each command name to its usage text, run function and library
 * need, plus the exact-name lookup over it and the helper that reports a failure. The table is
 * constant data, so the span and pointers handed out stay valid for the whole run.
 */
#include "commands.h"

#include <cstdio>

namespace tqrcap {
namespace {

// Rows that leave out the last field get SdkUse::Chosen from the struct's default, so only
// commands that differ spell it out.
constexpr Command kCommands[] = {
    {"list", "", "count the cameras and show one line per camera", RunList},
    {"info", "[INDEX]", "show everything about camera INDEX (default 0) and its versions", RunInfo},
    {"get", "[NAME]", "show configuration item NAME, or every item with range and flags", RunGet},
    {"set", "NAME VALUE [--auto]", "set configuration item NAME and show the value it took",
     RunSet},
    {"capture", "[OPTIONS]", "take frames and write them as FITS files (options below)",
     RunCapture},
    {"record", "[OPTIONS]", "record one SER video: --count N, --seconds S or until Ctrl-C",
     RunRecord},
    {"cool", "TARGET [--timeout S]", "cool the sensor to TARGET C and wait (default 600 s)",
     RunCool},
    {"dark", "N [--exposure US]", "average N dark frames, store and load a dead-pixel table",
     RunDark},
    {"guide", "DIRECTION MS", "pulse the guide port north, south, east or west for MS ms",
     RunGuide},
    {"models", "[--json]", "list every supported product ID with its capabilities", RunModels,
     SdkUse::Sim},
    {"help", "[COMMAND]", "show the usage of COMMAND, or of the tool", RunHelp, SdkUse::None},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

// The match is case-sensitive and takes no abbreviations; an unknown name gives null, which the
// caller must test.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

// Handing code straight back lets a command report and leave in one statement, as in return
// Fail(kExitFailed, error).
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "tqrcap: %s\n", message.c_str());
    return code;
}

}  // namespace tqrcap
