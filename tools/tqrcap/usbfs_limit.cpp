#include "usbfs_limit.h"

#include <cstdio>
#include <fstream>

namespace tqrcap {
namespace {

constexpr const char* kLimitFile = "/sys/module/usbcore/parameters/usbfs_memory_mb";
// 64 reads of 480 KiB are 30 MiB; usbfs counts a little more for each.
constexpr long kStreamMb = 31;

}  // namespace

void WarnUsbfsMemoryLimit() {
    std::ifstream file(kLimitFile);
    long limitMb = 0;
    if (!(file >> limitMb) || limitMb <= 0 || limitMb >= kStreamMb) {
        return;  // no such file, unlimited (0), or enough
    }
    std::fprintf(stderr,
                 "tqrcap: warning: usbfs_memory_mb is %ld, below the %ld MiB a full stream needs; "
                 "install the udev rule 70-tqrcamera.rules or run: echo 256 | sudo tee %s\n",
                 limitMb, kStreamMb, kLimitFile);
}

}  // namespace tqrcap
