// The call frame shared by the per-camera functions: pointer check, id range,
// presence, open check, then the function's own argument checks, in that
// order. One table row per function that takes a camera.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

using Call = std::function<TQRResult(int)>;

// Storage the rows point into; one instance per test.
constexpr int kBufSize = 64;

// The rows share these members, so a value read back after a run over the table is what the last
// successful writer left there. Everything without a set value starts at zero: the TQRSetConfig
// row, for instance, passes a zeroed value.
struct Args {
    TQRCameraProperties props{};
    TQRConfigAttributes attrs{};
    TQRSensorModeInfo mode{};
    TQRConfigValue value{};
    // Four elements because TQRGetCameraFWAndFPGAVer has four int outputs; the other rows use the
    // first one or two.
    int i[4]{};
    unsigned u{};
    float f[2]{};
    TQRBool b{};
    TQRCameraState state{};
    TQRImgFormat format{};
    // This flag and the two numbers after it are inputs that the functions take by pointer. Being
    // const, they cannot be passed by mistake as an output.
    const TQRBool no = TQRFalse;
    const int frames = 1;
    const int threshold = 10;
    // Rows that pass a size give kBufSize with it, so the two must stay equal. The bitmap row also
    // passes 8 and 8, whose product is the same 64.
    unsigned char buf[kBufSize]{};
    // One character and its terminating zero; the custom ID row passes length 1, which leaves the
    // zero out.
    const unsigned char text[2] = {'x', 0};
};

// What the int handed to a row's call means: a camera ID, or a position in the list of counted
// cameras. It decides which error an unusable number must give and which tests skip the row.
enum class Kind { ById, ByIndex };

// One function under test. Each call takes only the camera number, with the other arguments fixed,
// so the tests can run the whole table against one camera situation after another. An empty nulls
// list makes the null pointer test pass over the row.
struct Row {
    const char* name;
    bool needsOpen;           // the O column
    Call call;                // valid pointers and arguments
    std::vector<Call> nulls;  // one call per pointer the P column names, that one null
    // Rows without the open check: the result on a closed camera where this
    // stage of the library fixes it (nullopt: anything but a frame result).
    std::optional<TQRResult> closedResult = std::nullopt;
    // Last and defaulted, so that O and N need not mention it; the TQRGetCameraProperties row
    // alone changes it afterwards.
    Kind kind = Kind::ById;
};

// Rows with the open check.
Row O(const char* name, Call call, std::vector<Call> nulls = {}) {
    // No closed result is given, because a row with the open check must answer ResultNotOpened on
    // a closed camera and the test reads needsOpen first.
    return {name, true, std::move(call), std::move(nulls)};
}
// Rows without it.
Row N(const char* name, std::optional<TQRResult> closed, Call call, std::vector<Call> nulls = {}) {
    // The braces follow the member order of Row, so closed comes last here although it is an early
    // parameter. As a parameter without a default it makes each such row state its closed result
    // or nullopt.
    return {name, false, std::move(call), std::move(nulls), closed};
}

// Builds the table around the caller's storage. The lambdas keep references and pointers into a,
// so a must stay at the same address for as long as the rows are called. A new per-camera function
// gets its coverage from all the table tests by adding one row here.
std::vector<Row> Rows(Args& a) {
    // Built apart from the list because N has no parameter for kind, and this function takes an
    // index where the others take an ID.
    Row props = N("TQRGetCameraProperties", ResultOk,
                  [&a](int n) { return TQRGetCameraProperties(n, &a.props); },
                  {[](int n) { return TQRGetCameraProperties(n, nullptr); }});
    props.kind = Kind::ByIndex;
    // Rows with several outputs step through the array from here: i + 1 is the address of a.i[1].
    int* i = a.i;
    unsigned* u = &a.u;
    float* f = a.f;
    unsigned char* buf = a.buf;
    // Lambdas capture these pointers by value; they point into a, which
    // outlives the table.
    return {
        props,
        N("TQRGetCameraPropertiesByID", ResultOk,
          [&a](int id) { return TQRGetCameraPropertiesByID(id, &a.props); },
          {[](int id) { return TQRGetCameraPropertiesByID(id, nullptr); }}),
        N("TQRGetCameraPID", ResultOk, [i](int id) { return TQRGetCameraPID(id, i); },
          {[](int id) { return TQRGetCameraPID(id, nullptr); }}),
        O("TQRGetCameraFWAndFPGAVer",
          [i](int id) { return TQRGetCameraFWAndFPGAVer(id, i, i + 1, i + 2, i + 3); },
          {[i](int id) { return TQRGetCameraFWAndFPGAVer(id, nullptr, i + 1, i + 2, i + 3); },
           [i](int id) { return TQRGetCameraFWAndFPGAVer(id, i, nullptr, i + 2, i + 3); },
           [i](int id) { return TQRGetCameraFWAndFPGAVer(id, i, i + 1, nullptr, i + 3); },
           [i](int id) { return TQRGetCameraFWAndFPGAVer(id, i, i + 1, i + 2, nullptr); }}),
        N("TQRGetIsSupportTrigger", ResultOk,
          [&a](int id) { return TQRGetIsSupportTrigger(id, &a.b); },
          {[](int id) { return TQRGetIsSupportTrigger(id, nullptr); }}),
        O("TQRSetUserCustomID", [&a](int id) { return TQRSetUserCustomID(id, a.text, 1); }),
        N("TQROpenCamera", ResultOk, [](int id) { return TQROpenCamera(id); }),
        O("TQRInitCamera", [](int id) { return TQRInitCamera(id); }),
        N("TQRCloseCamera", ResultOk, [](int id) { return TQRCloseCamera(id); }),
        O("TQRGetConfigsCount", [i](int id) { return TQRGetConfigsCount(id, i); },
          {[](int id) { return TQRGetConfigsCount(id, nullptr); }}),
        O("TQRGetConfigAttributes",
          [&a](int id) { return TQRGetConfigAttributes(id, 0, &a.attrs); },
          {[](int id) { return TQRGetConfigAttributes(id, 0, nullptr); }}),
        O("TQRGetConfigAttributesByConfigID",
          [&a](int id) { return TQRGetConfigAttributesByConfigID(id, CfgGain, &a.attrs); },
          {[](int id) { return TQRGetConfigAttributesByConfigID(id, CfgGain, nullptr); }}),
        // Null only when both outputs are: one null output passes the pointer check.
        O("TQRGetConfig", [&a](int id) { return TQRGetConfig(id, CfgGain, &a.value, nullptr); },
          {[](int id) { return TQRGetConfig(id, CfgGain, nullptr, nullptr); }}),
        O("TQRSetConfig", [&a](int id) { return TQRSetConfig(id, CfgGain, a.value, TQRFalse); }),
        // With the item in range it runs as TQRSetConfig, open check included.
        O("TQRSetConfig_M", [](int id) { return TQRSetConfig_M(id, CfgGain, 10.0, TQRFalse); }),
        // Null outputs are skipped, so all of them null passes the pointer check.
        N("TQRGetGainOffset", std::nullopt,
          [](int id) { return TQRGetGainOffset(id, nullptr, nullptr, nullptr, nullptr, nullptr); }),
        N("TQRGetGainsAndOffsets", std::nullopt,
          [](int id) {
              return TQRGetGainsAndOffsets(id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
          }),
        O("TQRSetCoolerPower", [](int id) { return TQRSetCoolerPower(id, 10); }),
        O("TQRGetHumiAndTemp", [f](int id) { return TQRGetHumiAndTemp(id, f, f + 1); },
          {[f](int id) { return TQRGetHumiAndTemp(id, nullptr, f + 1); },
           [f](int id) { return TQRGetHumiAndTemp(id, f, nullptr); }}),
        O("TQRGetImageBin", [i](int id) { return TQRGetImageBin(id, i); },
          {[](int id) { return TQRGetImageBin(id, nullptr); }}),
        O("TQRSetImageBin", [](int id) { return TQRSetImageBin(id, 1); }),
        O("TQRGetImageSize", [i](int id) { return TQRGetImageSize(id, i, i + 1); },
          {[i](int id) { return TQRGetImageSize(id, nullptr, i + 1); },
           [i](int id) { return TQRGetImageSize(id, i, nullptr); }}),
        O("TQRSetImageSize", [](int id) { return TQRSetImageSize(id, 512, 512); }),
        O("TQRGetImageStartPos", [i](int id) { return TQRGetImageStartPos(id, i, i + 1); },
          {[i](int id) { return TQRGetImageStartPos(id, nullptr, i + 1); },
           [i](int id) { return TQRGetImageStartPos(id, i, nullptr); }}),
        O("TQRSetImageStartPos", [](int id) { return TQRSetImageStartPos(id, 0, 0); }),
        O("TQRGetImageFormat", [&a](int id) { return TQRGetImageFormat(id, &a.format); },
          {[](int id) { return TQRGetImageFormat(id, nullptr); }}),
        O("TQRSetImageFormat", [](int id) { return TQRSetImageFormat(id, FormatRaw8); }),
        O("TQRGetSensorModeCount", [i](int id) { return TQRGetSensorModeCount(id, i); },
          {[](int id) { return TQRGetSensorModeCount(id, nullptr); }}),
        O("TQRGetSensorModeInfo", [&a](int id) { return TQRGetSensorModeInfo(id, 0, &a.mode); },
          {[](int id) { return TQRGetSensorModeInfo(id, 0, nullptr); }}),
        O("TQRGetSensorMode", [i](int id) { return TQRGetSensorMode(id, i); },
          {[](int id) { return TQRGetSensorMode(id, nullptr); }}),
        O("TQRSetSensorMode", [](int id) { return TQRSetSensorMode(id, 0); }),
        N("TQRGetCameraState", ResultOk, [&a](int id) { return TQRGetCameraState(id, &a.state); },
          {[](int id) { return TQRGetCameraState(id, nullptr); }}),
        O("TQRStartExposure", [](int id) { return TQRStartExposure(id, TQRTrue); }),
        O("TQRStopExposure", [](int id) { return TQRStopExposure(id); }),
        O("TQRSetTrgModeEnable", [](int id) { return TQRSetTrgModeEnable(id, TQRFalse); }),
        O("TQRGetTrgModeEnable", [&a](int id) { return TQRGetTrgModeEnable(id, &a.b); },
          {[](int id) { return TQRGetTrgModeEnable(id, nullptr); }}),
        O("TQRGetDroppedImagesCount", [u](int id) { return TQRGetDroppedImagesCount(id, u); },
          {[](int id) { return TQRGetDroppedImagesCount(id, nullptr); }}),
        O("TQRImageReady", [&a](int id) { return TQRImageReady(id, &a.b); },
          {[](int id) { return TQRImageReady(id, nullptr); }}),
        O("TQRGetImageData", [buf](int id) { return TQRGetImageData(id, buf, kBufSize, 0); },
          {[](int id) { return TQRGetImageData(id, nullptr, kBufSize, 0); }}),
        O("TQRSetMakeDark", [&a](int id) { return TQRSetMakeDark(id, &a.no, &a.frames, a.i); },
          {[&a](int id) { return TQRSetMakeDark(id, nullptr, &a.frames, a.i); },
           [&a](int id) { return TQRSetMakeDark(id, &a.no, nullptr, a.i); },
           [&a](int id) { return TQRSetMakeDark(id, &a.no, &a.frames, nullptr); }}),
        O("TQRIsMakingDark", [&a](int id) { return TQRIsMakingDark(id, &a.b); },
          {[](int id) { return TQRIsMakingDark(id, nullptr); }}),
        // A size of 0 counts as a null buffer.
        O("TQRReadDarkBuffer", [buf](int id) { return TQRReadDarkBuffer(id, buf, kBufSize); },
          {[](int id) { return TQRReadDarkBuffer(id, nullptr, kBufSize); },
           [buf](int id) { return TQRReadDarkBuffer(id, buf, 0); }}),
        O("TQRDoMakeDPS", [i, u](int id) { return TQRDoMakeDPS(id, i, u); },
          {[u](int id) { return TQRDoMakeDPS(id, nullptr, u); },
           [i](int id) { return TQRDoMakeDPS(id, i, nullptr); }}),
        O("TQRDoMakeDPSByBitmap",
          [buf, i, u](int id) { return TQRDoMakeDPSByBitmap(id, buf, kBufSize, 8, 8, i, u); },
          {[i, u](int id) { return TQRDoMakeDPSByBitmap(id, nullptr, kBufSize, 8, 8, i, u); },
           [buf, u](int id) { return TQRDoMakeDPSByBitmap(id, buf, kBufSize, 8, 8, nullptr, u); },
           [buf, i](int id) { return TQRDoMakeDPSByBitmap(id, buf, kBufSize, 8, 8, i, nullptr); }}),
        O("TQRDPSDeadPixelNumber", [i, u](int id) { return TQRDPSDeadPixelNumber(id, i, u); },
          {[u](int id) { return TQRDPSDeadPixelNumber(id, nullptr, u); },
           [i](int id) { return TQRDPSDeadPixelNumber(id, i, nullptr); }}),
        O("TQRReadDPSTableImg", [buf](int id) { return TQRReadDPSTableImg(id, buf, kBufSize); },
          {[](int id) { return TQRReadDPSTableImg(id, nullptr, kBufSize); },
           [buf](int id) { return TQRReadDPSTableImg(id, buf, 0); }}),
        O("TQRSetEnableDPS", [&a](int id) { return TQRSetEnableDPS(id, &a.no); },
          {[](int id) { return TQRSetEnableDPS(id, nullptr); }}),
        N("TQRSetDPSHotPixThreshold", std::nullopt,
          [&a](int id) { return TQRSetDPSHotPixThreshold(id, &a.threshold, &a.no); },
          {[&a](int id) { return TQRSetDPSHotPixThreshold(id, nullptr, &a.no); },
           [&a](int id) { return TQRSetDPSHotPixThreshold(id, &a.threshold, nullptr); }}),
        N("TQRSetDPSColdPixThreshold", std::nullopt,
          [&a](int id) { return TQRSetDPSColdPixThreshold(id, &a.threshold, &a.no); },
          {[&a](int id) { return TQRSetDPSColdPixThreshold(id, nullptr, &a.no); },
           [&a](int id) { return TQRSetDPSColdPixThreshold(id, &a.threshold, nullptr); }}),
    };
}

// -1 and 16 lie just outside the slots 0 to 15, 99 is well beyond them, and the last is the
// smallest 32-bit int. It is written as a subtraction because the literal 2147483648 does not fit
// an int.
constexpr int kOutOfRange[] = {-1, 16, 99, -2147483647 - 1};

// The error for a number that names no camera. The frame makes the same check for both kinds but
// reports it under a different code, so the tests ask here rather than expect ResultInvalidId
// throughout.
TQRResult InvalidFor(const Row& row) {
    return row.kind == Kind::ByIndex ? ResultInvalidIndex : ResultInvalidId;
}

// The test framework creates a new object for each test, so args starts zeroed every time and no
// test sees what another one wrote.
class CallFrameTest : public SimTest {
  protected:
    Args args;
    // Must stay below args: members are initialised in declaration order, and the table is built
    // from references into args.
    std::vector<Row> rows = Rows(args);
};

// Each null call has exactly one thing wrong with its pointers, while the ID goes through the
// situations that would otherwise give a different error. The camera is never opened, so on ID 0
// the pointer check also has to come before the open check.
TEST_F(CallFrameTest, NullPointerComesBeforeEveryCameraCheck) {
    const int handle = Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    for (const Row& row : rows) {
        // Out of range, empty slot, present and closed: the pointer check wins.
        for (int id : {-1, 16, 99, 3, 0}) {
            // k follows the order in which the row lists its null calls, so the message tells
            // which pointer failed. For the two buffer readers, #1 is the call with size 0.
            for (std::size_t k = 0; k < row.nulls.size(); ++k) {
                EXPECT_EQ(row.nulls[k](id), ResultNullPointer)
                    << row.name << " null #" << k << " id " << id;
            }
        }
    }
    // And when the camera is gone from the bus but not yet from the registry.
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    // No count is made between the unplug and this loop, since a count would empty the slot and
    // repeat the case of ID 3 above.
    for (const Row& row : rows) {
        for (std::size_t k = 0; k < row.nulls.size(); ++k) {
            EXPECT_EQ(row.nulls[k](0), ResultNullPointer) << row.name << " null #" << k;
        }
    }
}

// With IDs 0 and 1 in use, a number that was wrapped or clamped into the range could reach a real
// camera and return something else than the expected error.
TEST_F(CallFrameTest, OutOfRangeIdIsRejectedEvenWithCamerasPresent) {
    Plug(0x5850);
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    for (const Row& row : rows) {
        for (int id : kOutOfRange) {
            EXPECT_EQ(row.call(id), InvalidFor(row)) << row.name << " id " << id;
        }
        // An index is bounded by the number of cameras counted, not by the number of slots: with
        // two cameras, 0 and 1 are valid and 2 is already out of range.
        if (row.kind == Kind::ByIndex) {
            EXPECT_EQ(row.call(2), ResultInvalidIndex) << row.name << " index 2";
        }
    }
}

// Covers a registry with no camera at all, then the free slots beside an occupied one. Rows
// without the open check must fail too, as presence is checked for them as well.
TEST_F(CallFrameTest, EmptySlotIsInvalidId) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(0), InvalidFor(row)) << row.name << " with no camera";
    }
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    for (const Row& row : rows) {
        // The index row does not address slots; its upper bound is tested with the out-of-range
        // IDs.
        if (row.kind == Kind::ByIndex) continue;
        // The slot next to the occupied one, one in the middle and the last.
        for (int id : {1, 7, 15}) {
            EXPECT_EQ(row.call(id), ResultInvalidId) << row.name << " id " << id;
        }
    }
}

// A camera keeps its ID when another leaves. Had the second camera moved down into slot 0, the
// calls on ID 0 would reach it instead of failing.
TEST_F(CallFrameTest, SlotEmptiedByACountIsInvalidId) {
    const int first = Plug(0x5850);
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    ASSERT_EQ(TQRSimUnplug(first), 0);
    // This count is what drops the unplugged camera from the registry; until it runs, slot 0 is
    // still taken.
    ASSERT_EQ(TQRGetCameraCount(), 1);
    for (const Row& row : rows) {
        // Index 0 now stands for the camera that is left, so the index row has no error to show
        // here.
        if (row.kind == Kind::ById) {
            EXPECT_EQ(row.call(0), ResultInvalidId) << row.name;
        }
    }
}

TEST_F(CallFrameTest, ClosedCameraRunsOnlyTheFunctionsWithoutOpenCheck) {
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    for (const Row& row : rows) {
        // Repeated before each row because the TQROpenCamera row leaves the camera open. Without
        // it the next row, TQRInitCamera, would run on an open camera and not return
        // ResultNotOpened. Closing a camera that is already closed must therefore return ResultOk.
        ASSERT_EQ(TQRCloseCamera(0), ResultOk);
        const TQRResult result = row.call(0);
        if (row.needsOpen) {
            EXPECT_EQ(result, ResultNotOpened) << row.name;
        } else if (row.closedResult) {
            EXPECT_EQ(result, *row.closedResult) << row.name;
        } else {
            // Without a fixed result the test can only show that the call got past the frame, so
            // it rules out the three errors the frame gives for an ID.
            EXPECT_NE(result, ResultNotOpened) << row.name;
            EXPECT_NE(result, ResultInvalidId) << row.name;
            EXPECT_NE(result, ResultNullPointer) << row.name;
        }
    }
    EXPECT_EQ(args.state, StateClosed) << "what TQRGetCameraState's row reported";
    // Many rows write to i[0], but on a closed camera those with the open check fail before they
    // write, so the product ID survives to the end of the loop.
    EXPECT_EQ(args.i[0], 0x5850) << "what TQRGetCameraPID's row reported";
}

// A function's own argument checks run after the camera checks, except the
// item and pointer checks that the frame runs before any camera is looked up.
struct OwnCheck {
    const char* name;
    Call call;
    TQRResult expected;
    // True when the error must appear whatever the camera number is. False when an unusable ID
    // gives ResultInvalidId first and a closed camera ResultNotOpened, so that expected shows only
    // on an open camera.
    bool beforeCameraChecks;
};

// Each size and position entry has one bad argument beside an acceptable one, so a function that
// checks just one of the two is found out.
std::vector<OwnCheck> OwnChecks(Args& a) {
    return {
        {"TQRSetImageSize(0, 100)", [](int id) { return TQRSetImageSize(id, 0, 100); },
         ResultInvalidArgs, false},
        {"TQRSetImageSize(100, 0)", [](int id) { return TQRSetImageSize(id, 100, 0); },
         ResultInvalidArgs, false},
        {"TQRSetImageSize(-8, 100)", [](int id) { return TQRSetImageSize(id, -8, 100); },
         ResultInvalidArgs, false},
        {"TQRSetImageStartPos(-2, 0)", [](int id) { return TQRSetImageStartPos(id, -2, 0); },
         ResultInvalidArgs, false},
        {"TQRSetImageStartPos(0, -2)", [](int id) { return TQRSetImageStartPos(id, 0, -2); },
         ResultInvalidArgs, false},
        {"TQRSetImageFormat(4)", [](int id) { return TQRSetImageFormat(id, 4); }, ResultInvalidArgs,
         false},
        {"TQRSetImageFormat(-1)", [](int id) { return TQRSetImageFormat(id, -1); },
         ResultInvalidArgs, false},
        {"TQRGetImageData(size -1)", [&a](int id) { return TQRGetImageData(id, a.buf, -1, 0); },
         ResultInvalidArgs, false},
        {"TQRSetConfig_M(31)", [](int id) { return TQRSetConfig_M(id, 31, 1.0, TQRFalse); },
         ResultInvalidConfig, true},
        {"TQRSetConfig_M(-1)", [](int id) { return TQRSetConfig_M(id, -1, 1.0, TQRFalse); },
         ResultInvalidConfig, true},
        {"TQRReadDarkBuffer(size 0)", [&a](int id) { return TQRReadDarkBuffer(id, a.buf, 0); },
         ResultNullPointer, true},
        {"TQRReadDPSTableImg(size 0)", [&a](int id) { return TQRReadDPSTableImg(id, a.buf, 0); },
         ResultNullPointer, true},
        {"TQRGetConfig(null, null)",
         [](int id) { return TQRGetConfig(id, CfgGain, nullptr, nullptr); }, ResultNullPointer,
         true},
    };
}

// Runs each entry at three depths of the frame: no such camera, closed, open. TQRSetImageSize(0,
// 100) must give ResultInvalidId, ResultNotOpened and ResultInvalidArgs in turn, while
// TQRSetConfig_M(31) gives ResultInvalidConfig all three times.
TEST_F(CallFrameTest, OwnChecksRunInTheirPlaceInTheFrame) {
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    const auto checks = OwnChecks(args);
    for (const OwnCheck& check : checks) {
        // Three numbers out of range and one empty slot; both cases report ResultInvalidId.
        for (int id : {-1, 16, 99, 5}) {
            EXPECT_EQ(check.call(id), check.beforeCameraChecks ? check.expected : ResultInvalidId)
                << check.name << " id " << id;
        }
        EXPECT_EQ(check.call(0), check.beforeCameraChecks ? check.expected : ResultNotOpened)
            << check.name << " on a closed camera";
    }
    // Opened only after the first loop is done, since every entry there needs the camera closed.
    // TQRInitCamera is not called: these argument errors must not depend on it.
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    for (const OwnCheck& check : checks) {
        EXPECT_EQ(check.call(0), check.expected) << check.name << " on an open camera";
    }
}

// No camera is plugged in, because this function takes an item and no camera number.
TEST_F(CallFrameTest, GetConfigValueTypeChecksPointerThenItem) {
    TQRValueType type = kFillInt;
    for (int item : {31, -1, 1000}) {
        EXPECT_EQ(TQRGetConfigValueType(item, &type), ResultInvalidConfig) << item;
        // Both arguments are wrong here, which is what shows the order: the null pointer is
        // reported, not the unknown item.
        EXPECT_EQ(TQRGetConfigValueType(item, nullptr), ResultNullPointer) << item;
    }
    // A null pointer with a known item, so the error cannot come from the item.
    EXPECT_EQ(TQRGetConfigValueType(CfgGain, nullptr), ResultNullPointer);
    EXPECT_EQ(type, kFillInt) << "an output is written only on success";
}

// The outputs are filled beforehand and must be unchanged after calls that fail at different
// checks: an empty slot (4), IDs out of range (16 and -1), a closed camera (0) and an index past
// the single camera (1).
TEST_F(CallFrameTest, FailingCallsLeaveOutputsAlone) {
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    int pid = kFillInt;
    EXPECT_EQ(TQRGetCameraPID(4, &pid), ResultInvalidId);
    TQRBool trigger = kFillInt;
    EXPECT_EQ(TQRGetIsSupportTrigger(16, &trigger), ResultInvalidId);
    TQRCameraState state = kFillInt;
    EXPECT_EQ(TQRGetCameraState(-1, &state), ResultInvalidId);
    int w = kFillInt, h = kFillInt;
    EXPECT_EQ(TQRGetImageSize(0, &w, &h), ResultNotOpened);
    // Shared by the two properties calls below, so a write by either of them shows in the one
    // comparison at the end.
    TQRCameraProperties props = Filled();
    const TQRCameraProperties untouched = props;
    EXPECT_EQ(TQRGetCameraProperties(1, &props), ResultInvalidIndex);
    EXPECT_EQ(TQRGetCameraPropertiesByID(2, &props), ResultInvalidId);
    EXPECT_EQ(pid, kFillInt);
    EXPECT_EQ(trigger, kFillInt);
    EXPECT_EQ(state, kFillInt);
    EXPECT_EQ(w, kFillInt);
    EXPECT_EQ(h, kFillInt);
    EXPECT_EQ(std::memcmp(&props, &untouched, sizeof props), 0);
}

}  // namespace
}  // namespace tqr_it
