// The choice of the kernel table: once, at first use, by what the processor
// supports; SetKernelPath replaces it for tests and benchmarks.
#include <atomic>

#include "kernels.h"

namespace tqr {

namespace {

const KernelTable* TableOf(KernelPath path) {
    switch (path) {
        case KernelPath::Portable:
            return PortableKernels();
        case KernelPath::Avx2:
#if defined(__x86_64__)
            // Initialised here too: the first use may run in a static constructor.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") ? Avx2Kernels() : nullptr;
#else
            return nullptr;
#endif
        case KernelPath::Neon:
            return NeonKernels();
    }
    return nullptr;
}

const KernelTable* BestTable() {
    for (KernelPath path : {KernelPath::Avx2, KernelPath::Neon}) {
        if (const KernelTable* t = TableOf(path)) {
            return t;
        }
    }
    return PortableKernels();
}

std::atomic<const KernelTable*>& Current() {
    static std::atomic<const KernelTable*> current{BestTable()};
    return current;
}

}  // namespace

const KernelTable& Kernels() { return *Current().load(std::memory_order_relaxed); }

std::vector<KernelPath> AvailableKernelPaths() {
    std::vector<KernelPath> paths;
    for (KernelPath path : {KernelPath::Portable, KernelPath::Avx2, KernelPath::Neon}) {
        if (TableOf(path) != nullptr) {
            paths.push_back(path);
        }
    }
    return paths;
}

bool SetKernelPath(KernelPath path) {
    const KernelTable* t = TableOf(path);
    if (t == nullptr) {
        return false;
    }
    Current().store(t, std::memory_order_relaxed);
    return true;
}

const char* KernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::Portable:
            return "portable";
        case KernelPath::Avx2:
            return "avx2";
        case KernelPath::Neon:
            return "neon";
    }
    return "unknown";
}

}  // namespace tqr
