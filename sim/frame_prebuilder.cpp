/*
 * Builds scene frames ahead on a worker thread that shares one request slot and one finished
 * buffer with its caller. Request fills the slot and wakes the thread; Run empties it, builds with
 * the mutex released and then marks the result in built_. Take swaps that buffer out if its inputs
 * match; when it returns nothing, BuildFrom with the same inputs gives the same frame.
 */
#include "frame_prebuilder.h"

#include <pthread.h>

#include <cmath>
#include <new>

#include "cpu_cost.h"

namespace tqr::sim {
namespace {

constexpr double kSameTemperatureC = 0.05;
// Larger frames are built in place: a second buffer of their size costs more
// memory than the time it saves is worth.
constexpr uint64_t kMaxPrebuiltPixelBytes = uint64_t{64} << 20;

}  // namespace

bool FrameInputs::operator==(const FrameInputs& other) const {
    if (!(sensor == other.sensor && path == other.path && pattern == other.pattern &&
          value == other.value)) {
        return false;
    }
    if (pattern != Pattern::Scene) return true;
    const SceneExposure& a = scene;
    const SceneExposure& b = other.scene;
    // Temperature alone has a tolerance: 20.00 and 20.04 match, 20.00 and 20.06 do not.
    return a.exposureS == b.exposureS && a.gain == b.gain && a.noiseSeed == b.noiseSeed &&
           std::abs(a.temperatureC - b.temperatureC) < kSameTemperatureC;
}

uint32_t BuildFrom(const FrameInputs& inputs, const SensorModel& model, FrameBuilder& builder,
                   std::unique_ptr<StarField>& scene, std::vector<uint8_t>& frame) {
    LightSource light{inputs.pattern, inputs.value, nullptr,
                      model.width,    model.height, model.isColor};
    if (inputs.pattern == Pattern::Scene) {
        if (!scene) scene = std::make_unique<StarField>(model.width, model.height, model.isColor);
        scene->Begin(inputs.scene);
        light.scene = scene.get();
    }
    return builder.Build(inputs.sensor, inputs.path, light, frame);
}

FramePrebuilder::FramePrebuilder(const SensorModel& model)
    : model_(model), thread_(&FramePrebuilder::Run, this) {}

FramePrebuilder::~FramePrebuilder() {
    {
        std::scoped_lock lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Run looks at stop_ only between builds, so this waits for a build in progress to finish.
    thread_.join();
}

void FramePrebuilder::Request(const FrameInputs& inputs) {
    if (inputs.path.pixelBytes > kMaxPrebuiltPixelBytes) return;
    {
        std::scoped_lock lock(mutex_);
        request_ = inputs;
    }
    changed_.notify_all();
}

std::optional<uint32_t> FramePrebuilder::Take(const FrameInputs& inputs,
                                              std::vector<uint8_t>& frame) {
    std::unique_lock lock(mutex_);
    if (request_ && *request_ == inputs) {
        // Not begun yet: building it here is as quick as waiting for it.
        request_.reset();
        return std::nullopt;
    }
    // Waits only for a build of these very inputs; while others are being built it returns at once
    // without a frame.
    changed_.wait(lock, [&] { return !building_ || !(*building_ == inputs); });
    if (!built_ || !(*built_ == inputs)) return std::nullopt;
    built_.reset();
    frame.swap(frame_);
    return pixelSum_;
}

void FramePrebuilder::Run() {
    pthread_setname_np(pthread_self(), "tqrsim-frames");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || request_; });
        if (stop_) return;
        building_ = std::move(request_);
        // A moved-from optional still holds a value, so without this the wait above would pass
        // again at once.
        request_.reset();
        // From here until built_ is set again, frame_ is the thread's to write without the lock.
        built_.reset();
        lock.unlock();
        bool ok = true;
        uint32_t sum = 0;
        {
            const CostTimer cost(costNs_);
            try {
                sum = BuildFrom(*building_, model_, builder_, scene_, frame_);
            } catch (const std::bad_alloc&) {
                ok = false;  // the frame is built on time instead
            }
        }
        lock.lock();
        if (ok) {
            built_ = std::move(building_);
            pixelSum_ = sum;
        }
        // Cleared after a failed build too, or a Take waiting for these inputs would never return.
        building_.reset();
        changed_.notify_all();
    }
}

}  // namespace tqr::sim
