// Size, bin, start and format setters worked out for the family's three
// sensor sizes: rounding, centring, scaling across bin changes, starts pulled
// back at the edge, refused bins and arguments, format switches.
#include "capture_fixture.h"

namespace tqr_it {
namespace {

// The values index kOps in the test body, so a new or moved operation needs the same change there,
// as well as its case in the switch.
enum class Op { Size, Bin, Start, Format };

// One setter call and the outcome it must have. A step starts from the geometry the previous step
// left, so inserting or editing one can shift the expectations after it. Bin and Format pass only
// a to the camera; b then shows up just in the failure message. A refused step repeats the
// geometry before it.
struct Step {
    Op op;
    int a, b;
    TQRResult result;
    Geometry after;  // width, height, x, y, bin, format
};

struct GeometryCase {
    const char* name;
    int pid;
    std::vector<Step> steps;
};

// GoogleTest prints the parameter through this operator, so a failing case is reported by its name
// rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const GeometryCase& c) { return out << c.name; }

constexpr TQRResult kOk = ResultOk, kFailed = ResultOperationFailed, kInvalid = ResultInvalidArgs;

// Steps common to every size after the model's own: bad arguments leave the
// geometry alone; RAW8 <-> RAW16 keeps the window; formats outside 0..3 fail.
std::vector<Step> WithFormatSteps(std::vector<Step> steps) {
    // The list must not be empty: its last expected geometry is the window that the added steps
    // start from, and that step must leave the format at RAW8, because the refused calls below
    // expect RAW8 unchanged.
    Geometry g = steps.back().after;
    // Changes the captured g and returns a copy, so each step keeps its own snapshot while size,
    // start and bin stay those of the last model step.
    auto with = [&](int format) {
        g.format = format;
        return g;
    };
    // Braced lists are evaluated left to right, so the with calls run in the order of the steps.
    // The two refused formats come after the switch to RAW16 and therefore expect RAW16, not the
    // format of the start.
    for (Step s : std::initializer_list<Step>{
             {Op::Size, 0, 100, kInvalid, with(FormatRaw8)},
             {Op::Size, 100, -1, kInvalid, with(FormatRaw8)},
             {Op::Start, -2, 0, kInvalid, with(FormatRaw8)},
             {Op::Start, 0, -1, kInvalid, with(FormatRaw8)},
             {Op::Format, FormatRaw16, 0, kOk, with(FormatRaw16)},
             {Op::Format, 4, 0, kInvalid, with(FormatRaw16)},
             {Op::Format, -1, 0, kInvalid, with(FormatRaw16)},
             {Op::Format, FormatRgb24, 0, kOk, with(FormatRgb24)},
             {Op::Format, FormatMono8, 0, kOk, with(FormatMono8)},
             {Op::Format, FormatRaw8, 0, kOk, with(FormatRaw8)},
         }) {
        steps.push_back(s);
    }
    return steps;
}

// 3856 x 2180 (IMX585, IMX678).
std::vector<Step> Steps3856() {
    // Widths come out as multiples of 4, heights and starts as even numbers. A size change centres
    // the window: (3856 - 1000) / 2 = 1428 and (2180 - 600) / 2 = 790. A bin change scales the
    // current values by old bin / new bin and rounds down again, so losses add up: from bin 2 to
    // 3, 500 * 2 / 3 = 333 becomes 332, and back at bin 1 that is 996, not 1000. Size 3, 1 is
    // raised to 4 x 2.
    return WithFormatSteps({
        {Op::Size, 1000, 601, kOk, {1000, 600, 1428, 790, 1, 0}},
        {Op::Bin, 2, 0, kOk, {500, 300, 714, 394, 2, 0}},      // 790 / 2 = 395, lowered to even
        {Op::Bin, 257, 0, kOk, {1000, 600, 1428, 788, 1, 0}},  // low byte 1
        {Op::Bin, 257, 0, kOk, {1000, 600, 1428, 788, 1, 0}},  // same bin: nothing changes
        {Op::Start, 1001, 3, kOk, {1000, 600, 1000, 2, 1, 0}},
        {Op::Start, 3000, 1700, kOk, {1000, 600, 2856, 1580, 1, 0}},
        {Op::Start, 2857, 1581, kOk, {1000, 600, 2856, 1580, 1, 0}},
        {Op::Bin, 2, 0, kOk, {500, 300, 1428, 790, 2, 0}},
        {Op::Bin, 3, 0, kOk, {332, 200, 952, 526, 3, 0}},
        {Op::Start, 5000, 5000, kOk, {332, 200, 952, 526, 3, 0}},  // 2860 / 3 = 953, even 952
        {Op::Start, 1, 1, kOk, {332, 200, 0, 0, 3, 0}},
        {Op::Bin, 5, 0, kFailed, {332, 200, 0, 0, 3, 0}},
        {Op::Bin, 0, 0, kFailed, {332, 200, 0, 0, 3, 0}},
        {Op::Bin, 256, 0, kFailed, {332, 200, 0, 0, 3, 0}},
        {Op::Bin, 257, 0, kOk, {996, 600, 0, 0, 1, 0}},
        {Op::Size, 5000, 5000, kOk, {3856, 2180, 0, 0, 1, 0}},
        {Op::Size, 3, 1, kOk, {4, 2, 1926, 1088, 1, 0}},
        {Op::Size, 5000, 5000, kOk, {3856, 2180, 0, 0, 1, 0}},
        {Op::Bin, 2, 0, kOk, {1928, 1090, 0, 0, 2, 0}},
        {Op::Bin, 3, 0, kOk, {1284, 726, 0, 0, 3, 0}},
        {Op::Bin, 4, 0, kOk, {960, 544, 0, 0, 4, 0}},
        {Op::Size, 5000, 5000, kOk, {964, 544, 0, 0, 4, 0}},
        {Op::Bin, 1, 0, kOk, {3856, 2176, 0, 0, 1, 0}},
        {Op::Size, 1000, 601, kOk, {1000, 600, 1428, 790, 1, 0}},
    });
}

// 1936 x 1100 (IMX662).
std::vector<Step> Steps1936() {
    // Going from bin 3 to 4 scales the rounded window, not the sensor: 644 * 3 / 4 = 483 becomes
    // 480, though 1936 / 4 = 484 fits, which the oversized request then reaches. The height stays
    // at 274, since 1100 / 4 = 275 is odd, so bin 1 ends at 274 * 4 = 1096 rather than 1100.
    return WithFormatSteps({
        {Op::Size, 1000, 601, kOk, {1000, 600, 468, 250, 1, 0}},
        {Op::Start, 501, 3, kOk, {1000, 600, 500, 2, 1, 0}},
        {Op::Start, 5000, 5000, kOk, {1000, 600, 936, 500, 1, 0}},
        {Op::Bin, 2, 0, kOk, {500, 300, 468, 250, 2, 0}},
        {Op::Bin, 3, 0, kOk, {332, 200, 312, 166, 3, 0}},
        {Op::Start, 5000, 5000, kOk, {332, 200, 312, 166, 3, 0}},
        {Op::Bin, 5, 0, kFailed, {332, 200, 312, 166, 3, 0}},
        {Op::Bin, 257, 0, kOk, {996, 600, 936, 498, 1, 0}},
        {Op::Size, 5000, 5000, kOk, {1936, 1100, 0, 0, 1, 0}},
        {Op::Size, 3, 1, kOk, {4, 2, 966, 548, 1, 0}},
        {Op::Size, 5000, 5000, kOk, {1936, 1100, 0, 0, 1, 0}},
        {Op::Bin, 2, 0, kOk, {968, 550, 0, 0, 2, 0}},
        {Op::Bin, 3, 0, kOk, {644, 366, 0, 0, 3, 0}},
        {Op::Bin, 4, 0, kOk, {480, 274, 0, 0, 4, 0}},
        {Op::Size, 5000, 5000, kOk, {484, 274, 0, 0, 4, 0}},
        {Op::Bin, 1, 0, kOk, {1936, 1096, 0, 0, 1, 0}},
    });
}

// 2704 x 1540 (IMX664).
std::vector<Step> Steps2704() {
    // The lowered start is what gets scaled later: 312 at bin 3 returns as 312 * 3 = 936 at bin 1,
    // although 940 was set before. Full size at bin 2 is 1352 x 770; bin 3 makes that 901 x 513,
    // rounded to 900 x 512.
    return WithFormatSteps({
        {Op::Size, 1000, 601, kOk, {1000, 600, 852, 470, 1, 0}},
        {Op::Start, 1001, 3, kOk, {1000, 600, 1000, 2, 1, 0}},
        {Op::Start, 5000, 5000, kOk, {1000, 600, 1704, 940, 1, 0}},
        {Op::Bin, 2, 0, kOk, {500, 300, 852, 470, 2, 0}},
        {Op::Bin, 3, 0, kOk, {332, 200, 568, 312, 3, 0}},  // 940 / 3 = 313, even 312
        {Op::Start, 5000, 5000, kOk, {332, 200, 568, 312, 3, 0}},
        {Op::Bin, 5, 0, kFailed, {332, 200, 568, 312, 3, 0}},
        {Op::Bin, 257, 0, kOk, {996, 600, 1704, 936, 1, 0}},
        {Op::Size, 5000, 5000, kOk, {2704, 1540, 0, 0, 1, 0}},
        {Op::Size, 3, 1, kOk, {4, 2, 1350, 768, 1, 0}},
        {Op::Size, 5000, 5000, kOk, {2704, 1540, 0, 0, 1, 0}},
        {Op::Bin, 2, 0, kOk, {1352, 770, 0, 0, 2, 0}},
        {Op::Bin, 3, 0, kOk, {900, 512, 0, 0, 3, 0}},
        {Op::Bin, 4, 0, kOk, {672, 384, 0, 0, 4, 0}},
        {Op::Size, 5000, 5000, kOk, {676, 384, 0, 0, 4, 0}},
        {Op::Bin, 1, 0, kOk, {2704, 1536, 0, 0, 1, 0}},
    });
}

// 1284 x 964 (AR0130).
std::vector<Step> Steps1284() {
    // Here the full width is not a multiple of 8, so even bin 2 loses columns: 1284 / 2 = 642
    // becomes 640. At bin 3 the sensor spans 428 x 321, leaving 428 - 424 = 4 columns and 321 -
    // 320 = 1 row to move in; the start 1001, 3 therefore ends at 4, 0, and bin 1 turns the 4 into
    // 12.
    return WithFormatSteps({
        {Op::Size, 1000, 601, kOk, {1000, 600, 142, 182, 1, 0}},
        {Op::Size, 2000, 2000, kOk, {1284, 964, 0, 0, 1, 0}},
        {Op::Size, 3, 1, kOk, {4, 2, 640, 480, 1, 0}},  // 481 lowered to even
        {Op::Size, 2000, 2000, kOk, {1284, 964, 0, 0, 1, 0}},
        {Op::Bin, 2, 0, kOk, {640, 482, 0, 0, 2, 0}},
        {Op::Bin, 3, 0, kOk, {424, 320, 0, 0, 3, 0}},
        {Op::Start, 1001, 3, kOk, {424, 320, 4, 0, 3, 0}},  // pulled back to the edge, even
        {Op::Bin, 1, 0, kOk, {1272, 960, 12, 0, 1, 0}},
    });
}

class GeometryTest : public CaptureTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, SettersRoundCentreScaleAndClamp) {
    const GeometryCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(c.pid));
    // The step tables assume this start: full sensor, bin 1, RAW8. If it differs, the test stops
    // before the first setter.
    const Geometry initial{model->maxWidth, model->maxHeight, 0, 0, 1, FormatRaw8};
    ASSERT_EQ(ReadGeometry(id), initial);
    static constexpr const char* kOps[] = {"Size", "Bin", "Start", "Format"};
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
        const Step& s = c.steps[n];
        TQRResult result = -1;
        switch (s.op) {
            case Op::Size:
                result = TQRSetImageSize(id, s.a, s.b);
                break;
            case Op::Bin:
                result = TQRSetImageBin(id, s.a);
                break;
            case Op::Start:
                result = TQRSetImageStartPos(id, s.a, s.b);
                break;
            case Op::Format:
                result = TQRSetImageFormat(id, s.a);
                break;
        }
        const std::string what = "step " + std::to_string(n) + ": " + kOps[static_cast<int>(s.op)] +
                                 "(" + std::to_string(s.a) + ", " + std::to_string(s.b) + ")";
        EXPECT_EQ(result, s.result) << what;
        // Fatal, unlike the result check above, because later steps build on this geometry and
        // would fail only as a consequence.
        ASSERT_EQ(ReadGeometry(id), s.after) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Family, GeometryTest,
                         ::testing::Values(GeometryCase{"Imx585", 0x5850, Steps3856()},
                                           GeometryCase{"Imx678Mono", 0x6781, Steps3856()},
                                           GeometryCase{"Imx662", 0x6620, Steps1936()},
                                           GeometryCase{"Imx664", 0x6640, Steps2704()},
                                           GeometryCase{"Ar0130", 0x1302, Steps1284()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_it
