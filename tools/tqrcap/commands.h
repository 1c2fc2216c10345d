// The command table: each tqrcap command is a name, a usage line and a run
// function. A new command is one more row and one more source file.
#ifndef TQRCAP_COMMANDS_H
#define TQRCAP_COMMANDS_H

#include <span>
#include <string>
#include <string_view>

#include "sdk.h"

namespace tqrcap {

// Exit codes, shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // an SDK call failed
inline constexpr int kExitUsage = 2;        // bad command line
inline constexpr int kExitLibrary = 3;      // the SDK library could not be loaded
inline constexpr int kExitNoCamera = 4;     // no camera, or no camera at that index
inline constexpr int kExitUnsupported = 5;  // the camera lacks what was asked (cooler, guide
                                            // port, format, bin) or the item is read-only
inline constexpr int kExitInterrupted = 130;  // Ctrl-C stopped the command (128 + SIGINT)

using CommandArgs = std::span<const std::string>;

// Which library a command needs: the one --sim chooses, none (help), or the
// virtual camera library whatever --sim says (models).
enum class SdkUse { Chosen, None, Sim };

struct Command {
    std::string_view name;
    std::string_view arguments;
    std::string_view summary;
    int (*run)(const Sdk& sdk, CommandArgs args);
    SdkUse sdkUse = SdkUse::Chosen;
};

int RunList(const Sdk& sdk, CommandArgs args);
int RunInfo(const Sdk& sdk, CommandArgs args);
int RunGet(const Sdk& sdk, CommandArgs args);
int RunSet(const Sdk& sdk, CommandArgs args);
int RunCapture(const Sdk& sdk, CommandArgs args);
int RunRecord(const Sdk& sdk, CommandArgs args);
int RunCool(const Sdk& sdk, CommandArgs args);
int RunDark(const Sdk& sdk, CommandArgs args);
int RunGuide(const Sdk& sdk, CommandArgs args);
int RunHelp(const Sdk& sdk, CommandArgs args);
int RunModels(const Sdk& sdk, CommandArgs args);

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

// Prints "tqrcap: <message>" to stderr and returns code.
int Fail(int code, const std::string& message);

}  // namespace tqrcap

#endif  // TQRCAP_COMMANDS_H
