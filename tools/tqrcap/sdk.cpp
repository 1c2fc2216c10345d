// Finding and loading the SDK library, and the table of functions tqrcap
// resolves from it.
#include "sdk.h"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tqrcap {
namespace {

constexpr const char* kLibrary = "libtqrcamera.so";
constexpr const char* kSimLibrary = "libtqrcamera_sim.so";
// Candidates appends this to the bare name as its last try, which gives libtqrcamera.so.3. It has
// to follow the library's major version.
constexpr const char* kSoVersionSuffix = ".3";  // the runtime name when no dev link exists

// One row per SDK function: the exported name, a function that stores its address in the right Sdk
// field, and whether only the virtual camera library has it. The compiler does not check that name
// and field belong together, so a mismatched row would build and then call through the wrong type.
struct Symbol {
    const char* name;
    void (*bind)(Sdk&, void*);
    bool simOnly;
};

// Taking the field as a template argument makes each instantiation a plain function of the same
// type, so fields with different signatures fit in one table. The reference has to be removed
// because decltype of sdk.*Member is an lvalue reference, not the pointer type that the cast
// needs.
template <auto Member>
void Bind(Sdk& sdk, void* address) {
    using Function = std::remove_reference_t<decltype(sdk.*Member)>;
    sdk.*Member = reinterpret_cast<Function>(address);
}

// Every function a command calls must be listed here.
constexpr Symbol kSymbols[] = {
    {"TQRGetAPIVersion", Bind<&Sdk::getApiVersion>, false},
    {"TQRGetSDKVersion", Bind<&Sdk::getSdkVersion>, false},
    {"TQRGetErrorString", Bind<&Sdk::getErrorString>, false},
    {"TQRGetCameraCount", Bind<&Sdk::getCameraCount>, false},
    {"TQRGetCameraProperties", Bind<&Sdk::getCameraProperties>, false},
    {"TQRGetCameraFWAndFPGAVer", Bind<&Sdk::getCameraFwAndFpgaVer>, false},
    {"TQRGetIsSupportTrigger", Bind<&Sdk::getIsSupportTrigger>, false},
    {"TQROpenCamera", Bind<&Sdk::openCamera>, false},
    {"TQRCloseCamera", Bind<&Sdk::closeCamera>, false},
    {"TQRInitCamera", Bind<&Sdk::initCamera>, false},
    {"TQRGetConfigsCount", Bind<&Sdk::getConfigsCount>, false},
    {"TQRGetConfigAttributes", Bind<&Sdk::getConfigAttributes>, false},
    {"TQRGetConfigAttributesByConfigID", Bind<&Sdk::getConfigAttributesById>, false},
    {"TQRGetConfigValueType", Bind<&Sdk::getConfigValueType>, false},
    {"TQRGetConfig", Bind<&Sdk::getConfig>, false},
    {"TQRSetConfig", Bind<&Sdk::setConfig>, false},
    {"TQRGetImageBin", Bind<&Sdk::getImageBin>, false},
    {"TQRSetImageBin", Bind<&Sdk::setImageBin>, false},
    {"TQRGetImageSize", Bind<&Sdk::getImageSize>, false},
    {"TQRSetImageSize", Bind<&Sdk::setImageSize>, false},
    {"TQRGetImageStartPos", Bind<&Sdk::getImageStartPos>, false},
    {"TQRSetImageStartPos", Bind<&Sdk::setImageStartPos>, false},
    {"TQRGetImageFormat", Bind<&Sdk::getImageFormat>, false},
    {"TQRSetImageFormat", Bind<&Sdk::setImageFormat>, false},
    {"TQRStartExposure", Bind<&Sdk::startExposure>, false},
    {"TQRStopExposure", Bind<&Sdk::stopExposure>, false},
    {"TQRGetCameraState", Bind<&Sdk::getCameraState>, false},
    {"TQRGetImageData", Bind<&Sdk::getImageData>, false},
    {"TQRGetDroppedImagesCount", Bind<&Sdk::getDroppedImagesCount>, false},
    {"TQRSetMakeDark", Bind<&Sdk::setMakeDark>, false},
    {"TQRIsMakingDark", Bind<&Sdk::isMakingDark>, false},
    {"TQRDoMakeDPS", Bind<&Sdk::doMakeDps>, false},
    {"TQRSetEnableDPS", Bind<&Sdk::setEnableDps>, false},
    {"TQRDPSDeadPixelNumber", Bind<&Sdk::dpsDeadPixelNumber>, false},
    {"TQRSimPlug", Bind<&Sdk::simPlug>, true},
    {"TQRSimSetPattern", Bind<&Sdk::simSetPattern>, true},
    {"TQRSimUnplugAll", Bind<&Sdk::simUnplugAll>, true},
};

// $ORIGIN/../lib/<name> of the running executable, then the bare names, which
// the loader looks up through the tool's run path and the system paths.
std::vector<std::string> Candidates(const char* name) {
    std::vector<std::string> candidates;
    std::error_code ec;
    // The link gives the path of the running program, whatever the current folder or argv[0]. On
    // an error only the bare names are tried.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For a program at /opt/x/bin/tqrcap this gives /opt/x/lib/libtqrcamera.so, so the library
        // installed with the tool comes before one from the system paths.
        candidates.push_back((exe.parent_path() / ".." / "lib" / name).lexically_normal());
    }
    candidates.emplace_back(name);
    candidates.push_back(std::string(name) + kSoVersionSuffix);
    return candidates;
}

std::string LoadedPath(void* address) {
    // dladdr returns 0 when the address belongs to no loaded object; the path is then empty, which
    // is not treated as an error.
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return {};
}

}  // namespace

bool LoadSdk(bool sim, Sdk& sdk, std::string& error) {
    const char* name = sim ? kSimLibrary : kLibrary;
    void* handle = nullptr;
    std::string tried;
    for (const std::string& candidate : Candidates(name)) {
        // RTLD_NOW makes a library with unresolved symbols fail here, where the next candidate can
        // be tried, rather than at a first call during a capture. RTLD_LOCAL keeps its symbols out
        // of the lookups of libraries loaded later.
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            break;
        }
        // Read before the next dlopen, which would replace the message. The reasons add up in
        // tried and are shown only if no candidate loads.
        const char* why = dlerror();
        // dlerror names the file it tried.
        tried += "\n  " + (why != nullptr ? std::string(why) : candidate + ": not loadable");
    }
    if (handle == nullptr) {
        error = std::string("cannot load ") + name + tried;
        return false;
    }
    // The library stays loaded for the life of the process.
    Sdk loaded;
    for (const Symbol& symbol : kSymbols) {
        if (symbol.simOnly && !sim) {
            // The field stays null, so code that runs with the real library must not call the sim
            // functions.
            continue;
        }
        // One missing function fails the whole load, even if the command at hand would not use it,
        // so commands need not test each pointer.
        void* address = dlsym(handle, symbol.name);
        if (address == nullptr) {
            error = std::string(name) + " has no function " + symbol.name;
            return false;
        }
        symbol.bind(loaded, address);
    }
    loaded.isSim = sim;
    // Asks where a function just resolved lives, since a bare name does not tell which file the
    // loader picked.
    loaded.libraryPath = LoadedPath(reinterpret_cast<void*>(loaded.getApiVersion));
    // The caller's table is replaced only now, so a failed load leaves it as it was.
    sdk = std::move(loaded);
    return true;
}

std::string ResultText(const Sdk& sdk, TQRResult code) {
    // Also works with an Sdk that was never loaded. The number is added in each case, so an
    // unknown code 7 reads "unknown result (7)".
    const char* text = sdk.getErrorString != nullptr ? sdk.getErrorString(code) : nullptr;
    std::string out = text != nullptr ? text : "unknown result";
    return out + " (" + std::to_string(code) + ")";
}

}  // namespace tqrcap
