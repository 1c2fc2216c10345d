// Everything that shapes a frame's pixels, and a thread that builds the next
// scene frame while the current one travels over the pipe. Equal inputs give
// the same bytes, so a frame built ahead is as good as one built on time.
#ifndef TQR_SIM_FRAME_PREBUILDER_H
#define TQR_SIM_FRAME_PREBUILDER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "frame_builder.h"
#include "product_table.h"
#include "scene.h"
#include "sensor_personality.h"

namespace tqr::sim {

struct FrameInputs {
    SensorReadout sensor;
    FpgaPath path;
    Pattern pattern = Pattern::Scene;
    uint16_t value = 0;
    SceneExposure scene;  // of Pattern::Scene only

    // The scene's temperature counts as equal within a few hundredths of a
    // degree, far less than its dark current shows.
    bool operator==(const FrameInputs& other) const;
};

// Builds frame (header + pixels + trailer, the pixels filled) from inputs;
// returns its pixelSum. scene is made on the first scene frame.
uint32_t BuildFrom(const FrameInputs& inputs, const SensorModel& model, FrameBuilder& builder,
                   std::unique_ptr<StarField>& scene, std::vector<uint8_t>& frame);

class FramePrebuilder {
  public:
    explicit FramePrebuilder(const SensorModel& model);
    ~FramePrebuilder();
    FramePrebuilder(const FramePrebuilder&) = delete;
    FramePrebuilder& operator=(const FramePrebuilder&) = delete;

    // Builds a frame of these inputs next (replacing a request not yet begun).
    void Request(const FrameInputs& inputs);
    // When the frame built or being built has these inputs: waits for it,
    // swaps it into frame and returns its pixelSum.
    std::optional<uint32_t> Take(const FrameInputs& inputs, std::vector<uint8_t>& frame);
    // CPU time the thread has spent building.
    uint64_t CostNs() const { return costNs_.load(std::memory_order_relaxed); }

  private:
    void Run();

    const SensorModel model_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::optional<FrameInputs> request_;   // waiting
    std::optional<FrameInputs> building_;  // on the thread now
    std::optional<FrameInputs> built_;     // in frame_
    std::vector<uint8_t> frame_;
    uint32_t pixelSum_ = 0;
    std::atomic<uint64_t> costNs_{0};
    // The thread's own; it alone touches them.
    FrameBuilder builder_;
    std::unique_ptr<StarField> scene_;
    std::thread thread_;  // last: starts once the rest exists
};

}  // namespace tqr::sim

#endif  // TQR_SIM_FRAME_PREBUILDER_H
