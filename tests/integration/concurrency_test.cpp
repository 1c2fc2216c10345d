// Many caller threads at once while cameras come and go: counts, readers,
// open/close and the bus changing under them. Short, so that the sanitizer
// builds stay quick.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(1000);
// A worker that has not come back this long after the run ended is stuck.
constexpr auto kDeadlockAfter = std::chrono::seconds(60);

// What one worker saw: how many calls succeeded, and any result that no
// legal interleaving can give.
struct Tally {
    long ok = 0;
    std::vector<std::string> illegal;
    void Check(const char* call, int id, TQRResult result, std::initializer_list<TQRResult> legal,
               bool success) {
        for (TQRResult r : legal) {
            if (r == result) {
                ok += success ? 1 : 0;
                return;
            }
        }
        if (illegal.size() < 20) {
            std::ostringstream text;
            text << call << "(" << id << ") = " << result;
            illegal.push_back(text.str());
        }
    }
};

class ConcurrencyTest : public SimTest {
  protected:
    // Runs every worker until the run time is over; aborts the process when
    // one of them does not return, so a deadlock fails instead of hanging.
    void Run(std::vector<std::function<void(Tally&)>> workers) {
        tallies.assign(workers.size(), Tally{});
        RunWorkers(workers.size(), kRunTime, kDeadlockAfter, "workers",
                   [&](std::size_t w, int) { workers[w](tallies[w]); });
    }
    std::vector<Tally> tallies;
};

TEST_F(ConcurrencyTest, CountsReadersOpenersAndPlugChurn) {
    // Two cameras that stay plugged throughout, in slots 0 and 1.
    Plug(0x5850);
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);

    auto counter = [](Tally& t) {
        const int n = TQRGetCameraCount();
        t.Check("TQRGetCameraCount", 0, n >= 0 && n <= 16 ? ResultOk : n, {ResultOk}, true);
    };
    auto reader = [](Tally& t) {
        for (int id = 0; id < 16; ++id) {
            TQRCameraProperties props;
            TQRResult r = TQRGetCameraPropertiesByID(id, &props);
            t.Check("TQRGetCameraPropertiesByID", id, r, {ResultOk, ResultInvalidId},
                    r == ResultOk);
            if (r == ResultOk && props.cameraId != id) {
                t.Check("cameraId of the record", id, props.cameraId, {}, false);
            }
            int pid = 0;
            r = TQRGetCameraPID(id, &pid);
            t.Check("TQRGetCameraPID", id, r, {ResultOk, ResultInvalidId}, r == ResultOk);
            TQRCameraState state = -1;
            r = TQRGetCameraState(id, &state);
            t.Check("TQRGetCameraState", id, r, {ResultOk, ResultInvalidId}, r == ResultOk);
            if (r == ResultOk && state != StateClosed && state != StateOpened) {
                t.Check("state", id, state, {}, false);
            }
            // By index: the slot found for the index may be emptied by a count
            // before the record is read, which then answers as by id.
            r = TQRGetCameraProperties(id, &props);
            t.Check("TQRGetCameraProperties", id, r,
                    {ResultOk, ResultInvalidIndex, ResultInvalidId}, r == ResultOk);
        }
    };
    auto opener = [](Tally& t) {
        for (int id = 0; id < 4; ++id) {
            TQRResult r = TQROpenCamera(id);
            // Failed or not connected: the device left and no count has run yet.
            t.Check("TQROpenCamera", id, r,
                    {ResultOk, ResultInvalidId, ResultOperationFailed, ResultNotConnected},
                    r == ResultOk);
            int fw = 0, a = 0, b = 0, c = 0;
            r = TQRGetCameraFWAndFPGAVer(id, &fw, &a, &b, &c);
            t.Check("TQRGetCameraFWAndFPGAVer", id, r,
                    {ResultOk, ResultInvalidId, ResultNotOpened, ResultOperationFailed},
                    r == ResultOk);
            r = TQRCloseCamera(id);
            t.Check("TQRCloseCamera", id, r, {ResultOk, ResultInvalidId}, r == ResultOk);
        }
    };
    auto plugger = [](Tally& t) {
        // Up to four extra cameras, plugged and unplugged in turn.
        static thread_local std::vector<int> extra;
        if (extra.size() < 4) {
            const int h = TQRSimPlug(kVendorId, extra.size() % 2 ? 0x2901 : 0x5854);
            t.Check("TQRSimPlug", h, h >= 0 ? ResultOk : ResultOperationFailed, {ResultOk}, true);
            if (h >= 0) extra.push_back(h);
        } else {
            for (int h : extra) {
                t.Check("TQRSimUnplug", h, TQRSimUnplug(h) == 0 ? ResultOk : ResultOperationFailed,
                        {ResultOk}, true);
            }
            extra.clear();
        }
    };

    Run({counter, counter, reader, reader, opener, opener, plugger});

    for (std::size_t w = 0; w < tallies.size(); ++w) {
        for (const std::string& text : tallies[w].illegal)
            ADD_FAILURE() << "worker " << w << ": " << text;
        EXPECT_GT(tallies[w].ok, 0) << "worker " << w << " never succeeded";
    }

    // Afterwards the registry is consistent with the bus.
    TQRSimUnplugAll();
    Plug(0x5850);
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    std::set<int> ids = {IdAt(0), IdAt(1)};
    EXPECT_EQ(ids.size(), 2u);
    for (int id : ids) {
        EXPECT_EQ(TQROpenCamera(id), ResultOk) << id;
        EXPECT_EQ(State(id), StateOpened) << id;
        EXPECT_EQ(TQRCloseCamera(id), ResultOk) << id;
    }
}

// Two threads open and close the same camera while a third counts: the slot
// lock keeps each call whole, and the camera ends in the state of the last call.
TEST_F(ConcurrencyTest, OpenAndCloseOfOneCameraRaceWithCounts) {
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    auto toggler = [](Tally& t) {
        TQRResult r = TQROpenCamera(0);
        t.Check("TQROpenCamera", 0, r, {ResultOk}, true);
        TQRCameraState state = -1;
        r = TQRGetCameraState(0, &state);
        t.Check("TQRGetCameraState", 0, r, {ResultOk}, true);
        if (state != StateClosed && state != StateOpened) t.Check("state", 0, state, {}, false);
        r = TQRCloseCamera(0);
        t.Check("TQRCloseCamera", 0, r, {ResultOk}, true);
    };
    auto counter = [](Tally& t) {
        const int n = TQRGetCameraCount();
        t.Check("TQRGetCameraCount", 0, n == 1 ? ResultOk : n, {ResultOk}, true);
        t.Check("cameraId at index 0", 0, IdAt(0) == 0 ? ResultOk : ResultInvalidId, {ResultOk},
                true);
    };

    Run({toggler, toggler, counter});

    for (std::size_t w = 0; w < tallies.size(); ++w) {
        for (const std::string& text : tallies[w].illegal)
            ADD_FAILURE() << "worker " << w << ": " << text;
        EXPECT_GT(tallies[w].ok, 0) << "worker " << w;
    }
    EXPECT_EQ(State(0), StateClosed) << "every toggle ends with a close";
    EXPECT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateOpened);
}

}  // namespace
}  // namespace tqr_it
