#include "commands.h"

#include <cstdio>

namespace tqrcap {
namespace {

constexpr Command kCommands[] = {
    {"list", "", "count the cameras and show one line per camera", RunList},
    {"info", "[INDEX]", "show everything about camera INDEX (default 0) and its versions", RunInfo},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "tqrcap: %s\n", message.c_str());
    return code;
}

}  // namespace tqrcap
