// tqrsim-usbfs [OPTIONS] PRODUCT[,PRODUCT...] -- COMMAND [ARGS...]
// Runs COMMAND with virtual cameras on an emulated USB bus, so that any
// program linked to libtqrcamera.so sees them as real cameras through libusb.
// Re-executes itself under umockdev's preload when it is not loaded, and ends
// with COMMAND's exit status.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "TQRCameraSim.h"
#include "sim_products.h"
#include "usbfs_bridge.h"

// Handed to posix_spawnp in Run, so COMMAND inherits LD_PRELOAD and whatever else this process has
// set in its environment by then.
extern char** environ;

namespace {

// Searched for as a substring, so a full path or a version suffix such as ".0" in LD_PRELOAD
// matches too.
constexpr std::string_view kPreload = "libumockdev-preload.so";
constexpr int kUsageError = 2;

void Usage() {
    std::fprintf(
        stderr,
        "usage: tqrsim-usbfs [OPTIONS] PRODUCT[,PRODUCT...] -- COMMAND [ARGS...]\n"
        "  PRODUCT                  a product ID (0x5850) or a sensor name (%s)\n"
        "  --sim-pattern P          scene, ramp, column, row or constant:V\n"
        "  --byte-rate B            bulk pipe rate in bytes per second (0 = as read)\n"
        "  --high-speed             the cameras run at USB 2 high speed\n"
        "  --usbfs-memory-mb N      refuse transfers past N MiB in flight, as Linux does\n"
        "  --fault KIND[:COUNT]     short-chunk, corrupt-header, seq-mismatch,\n"
        "                           flagged-frame, stall or control-fail (default count 1)\n",
        tqrcap::SimSensorNames().c_str());
}

struct Options {
    std::vector<int> products;
    tqrcap::SimPattern pattern;
    // -1 means the option was not given and leaves the camera's own rate alone; 0 is a real
    // setting, so it cannot mark absence.
    long long byteRate = -1;
    bool highSpeed = false;
    long long memoryMb = 0;
    std::vector<std::pair<int, int>> faults;  // TQRSimFault, count
    // Points into argv, whose closing null pointer also ends the argument list that posix_spawnp
    // needs.
    char** command = nullptr;
};

// Splits the text at the colon: "stall:3" gives {TQRSimFaultStall, 3} and plain "stall" gives a
// count of 1. On failure fault is left as it was.
bool ParseFault(std::string_view text, std::pair<int, int>& fault) {
    constexpr std::pair<std::string_view, int> kKinds[] = {
        {"short-chunk", TQRSimFaultShortChunk},
        {"corrupt-header", TQRSimFaultCorruptHeader},
        {"seq-mismatch", TQRSimFaultSeqMismatch},
        {"flagged-frame", TQRSimFaultFlaggedFrame},
        {"stall", TQRSimFaultStall},
        {"control-fail", TQRSimFaultControlFail}};
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    int count = 1;
    if (colon != std::string_view::npos) {
        char* end = nullptr;
        const std::string digits(text.substr(colon + 1));
        const long value = std::strtol(digits.c_str(), &end, 10);
        // "stall:" fails on the empty digits and "stall:3x" on the leftover x. The upper bound
        // keeps the cast to int exact and also rejects the saturated value strtol returns on
        // overflow.
        if (digits.empty() || *end != '\0' || value < 0 || value > 1000000) return false;
        count = static_cast<int>(value);
    }
    for (const auto& [name, code] : kKinds) {
        if (kind == name) {
            fault = {code, count};
            return true;
        }
    }
    return false;
}

// Accepts a whole decimal string of zero or more. The test for empty text is needed because
// strtoll then leaves end on the terminator, which would look like a complete parse. value is
// overwritten even when the result is false.
bool ParseNumber(const char* text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return *text != '\0' && *end == '\0' && value >= 0;
}

// Reads options and one product list, in either order, up to "--". A false result makes main print
// the usage and exit with 2, whether or not a more precise message was printed here.
bool Parse(int argc, char** argv, Options& o) {
    int i = 1;
    bool haveProducts = false;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string_view arg = argv[i];
        // An option that is the last argument has no value, so it matches none of the value
        // branches and ends in the final else.
        const bool hasValue = i + 1 < argc;
        std::string error;
        if (arg == "--sim-pattern" && hasValue) {
            if (!tqrcap::ParseSimPattern(argv[++i], o.pattern, error)) {
                std::fprintf(stderr, "tqrsim-usbfs: %s\n", error.c_str());
                return false;
            }
        } else if (arg == "--byte-rate" && hasValue) {
            if (!ParseNumber(argv[++i], o.byteRate)) return false;
        } else if (arg == "--usbfs-memory-mb" && hasValue) {
            if (!ParseNumber(argv[++i], o.memoryMb)) return false;
        } else if (arg == "--fault" && hasValue) {
            std::pair<int, int> fault;
            if (!ParseFault(argv[++i], fault)) {
                std::fprintf(stderr, "tqrsim-usbfs: unknown fault '%s'\n", argv[i]);
                return false;
            }
            o.faults.push_back(fault);
        } else if (arg == "--high-speed") {
            o.highSpeed = true;
        } else if (!arg.starts_with("--") && !haveProducts) {
            if (!tqrcap::ParseSimProducts(arg, o.products, error)) {
                std::fprintf(stderr, "tqrsim-usbfs: %s\n", error.c_str());
                return false;
            }
            haveProducts = true;
        } else {
            return false;
        }
    }
    // The loop stops at "--" or at argc, so this one test catches both a missing separator and a
    // missing command. For "tqrsim-usbfs 0x5850 -- ls", argc is 4 and i is 2, and the command
    // starts at argv + 3.
    if (!haveProducts || i + 1 >= argc) return false;
    o.command = argv + i + 1;
    return true;
}

// Looks at the environment variable alone, which is what stops main from re-executing forever; Run
// asks umockdev itself whether the mock environment works.
bool PreloadLoaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::string_view(preload).find(kPreload) != std::string_view::npos;
}

// A sanitizer runtime this program was started with: it must stay first in
// LD_PRELOAD, ahead of umockdev's preload.
std::string SanitizerRuntime() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t at = line.find('/');
        // The path is the last field of a maps line and the first to hold a slash, so cutting
        // there leaves the library's full path.
        if (at != std::string::npos && line.find("/libasan.so") != std::string::npos) {
            return line.substr(at);
        }
    }
    return {};
}

// Runs this program again with umockdev's preload loaded; returns only on failure.
void ReexecUnderPreload(char** argv) {
    const std::string sanitizer = SanitizerRuntime();
    if (sanitizer.empty()) {
        // The wrapper takes a command line, so the whole argv follows its name, argv[0] included.
        // On the second pass main finds the preload set and goes on to Run.
        std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
        for (char** a = argv; *a != nullptr; ++a) args.push_back(*a);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror("tqrsim-usbfs: umockdev-wrapper");
        return;
    }
    const char* old = std::getenv("LD_PRELOAD");
    // Gives for example "/lib/libasan.so:libumockdev-preload.so.0:old.so", keeping earlier
    // preloads at the end.
    std::string preload = sanitizer + ":" + std::string(kPreload) + ".0";
    if (old != nullptr && *old != '\0') preload += ":" + std::string(old);
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // /proc/self/exe finds this binary whatever argv[0] or the working directory is.
    execv("/proc/self/exe", argv);
    std::perror("tqrsim-usbfs: re-exec");
}

// The bridge lives until this function returns, so the emulated bus outlasts COMMAND and is torn
// down after it. Set-up failures return 1.
int Run(const Options& o) {
    tqr::usbfs::Bridge bridge(false);
    const std::string why = bridge.Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "tqrsim-usbfs: cannot emulate a USB bus: %s\n", why.c_str());
        return 1;
    }
    // MiB to bytes: 64 becomes 67108864, and 0 stays 0, which the bridge takes as no limit.
    bridge.SetMemoryLimit(static_cast<uint64_t>(o.memoryMb) << 20);
    for (int productId : o.products) {
        const int handle = bridge.Plug(productId, !o.highSpeed);
        if (handle < 0) {
            std::fprintf(stderr, "tqrsim-usbfs: cannot plug product 0x%04x\n", productId);
            return 1;
        }
        TQRSimSetPattern(handle, o.pattern.pattern, o.pattern.value);
        if (o.byteRate >= 0) TQRSimSetByteRate(handle, o.byteRate);
        for (const auto& [fault, count] : o.faults) TQRSimInjectFault(handle, fault, count);
    }
    // Ctrl-C reaches COMMAND; this process stays to end the bus after it.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // Ignored signals stay ignored across exec, so without this reset COMMAND would start out deaf
    // to Ctrl-C.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, o.command[0], nullptr, &attributes, o.command, environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number instead of setting errno; 127 is the shell's status
    // for a command it cannot find.
    if (spawned != 0) {
        std::fprintf(stderr, "tqrsim-usbfs: cannot run %s: %s\n", o.command[0],
                     std::strerror(spawned));
        return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    // Follows the shell's convention: a child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage();
        return kUsageError;
    }
    // Arguments are checked first, so a usage error shows up even where umockdev is not installed.
    if (!PreloadLoaded()) {
        ReexecUnderPreload(argv);
        return 1;
    }
    return Run(options);
}
