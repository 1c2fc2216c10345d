// The virtual camera's own cost: CPU time of the calling thread over a scope.
#ifndef TQR_SIM_CPU_COST_H
#define TQR_SIM_CPU_COST_H

#include <time.h>

#include <cstdint>

namespace tqr::sim {

inline uint64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

// Adds the CPU time of the calling thread over its life to a total.
template <typename Total>
class CostTimer {
  public:
    explicit CostTimer(Total& total) : total_(total), start_(ThreadCpuNs()) {}
    ~CostTimer() { total_ += ThreadCpuNs() - start_; }
    CostTimer(const CostTimer&) = delete;
    CostTimer& operator=(const CostTimer&) = delete;

  private:
    Total& total_;
    const uint64_t start_;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_CPU_COST_H
