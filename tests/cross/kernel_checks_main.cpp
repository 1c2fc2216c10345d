// The kernel cases of tests/unit/kernel_cases.h without GoogleTest, for a
// cross build run under an emulator: every path the machine runs (portable
// and NEON on aarch64), every family of cases. Exit status 0 when all pass.
#include <cstdio>

#include "kernel_cases.h"

int main() {
    using namespace tqr;
    int failed = 0;
    for (KernelPath path : AvailableKernelPaths()) {
        if (!SetKernelPath(path) || Kernels().path != path) {
            std::printf("%s: cannot switch to this path\n", KernelPathName(path));
            ++failed;
            continue;
        }
        for (kernel_cases::Family family : kernel_cases::kFamilies) {
            const kernel_cases::Report r = kernel_cases::RunFamily(family);
            const bool ok = r.failures.empty() && r.cases > 100;
            std::printf("%-8s %-10s %5d cases: %s\n", KernelPathName(path),
                        kernel_cases::FamilyName(family), r.cases, ok ? "ok" : "FAILED");
            for (const std::string& f : r.failures) {
                std::printf("    %s\n", f.c_str());
            }
            failed += ok ? 0 : 1;
        }
    }
    std::printf(failed == 0 ? "all kernel checks passed\n" : "%d kernel check families failed\n",
                failed);
    return failed == 0 ? 0 : 1;
}
