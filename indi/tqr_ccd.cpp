/*
 * Presents one camera of the SDK as an INDI CCD device. On connection the camera's configuration
 * items become INDI properties; client values go to the camera and the accepted state is read
 * back. Starting an exposure or a stream fills pending_ and launches a worker thread, which waits
 * in the library without the driver lock and takes the lock to publish. A finished exposure copies
 * pending_ to published_, which libindi's upload thread reads under ccdBufferLock. Each start or
 * stop raises generation_, by which an older worker sees that its run is over.
 */
#include "tqr_ccd.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "camera_list.h"
#include "driver_lock.h"
#include "fits_writer.h"
#include "frame_clock.h"
#include "text.h"

namespace tqrindi {
namespace {

constexpr int kPollMs = 1000;      // temperature and cooler power read-back
constexpr int kWaitSliceMs = 200;  // one library wait; bounds how late an abort is seen
constexpr int kGuidePollMs = 5;    // guide line read-back on virtual cameras
// Longest guide pulse StartPulse accepts, in milliseconds; a longer one is refused, not shortened.
constexpr uint32_t kMaxPulseMs = 60000;
constexpr auto kFrameAllowance =
    std::chrono::seconds(15);  // readout and transfer after the exposure

const char* kControlsGroup = "Controls";
const char* kColourGroup = "Colour";
const char* kAutoGroup = "Auto exposure";
const char* kReadoutGroup = "Readout";
const char* kCoolingGroup = "Cooling";
const char* kSimGroup = "Simulation";

// Items that standard CCD properties already carry, or that are not settings.
bool HasOwnProperty(TQRConfig id) {
    switch (id) {
        case CfgExposure:
        case CfgTemperature:
        case CfgGuideNorth:
        case CfgGuideSouth:
        case CfgGuideEast:
        case CfgGuideWest:
        case CfgCoolerPower:
        case CfgTargetTemp:
        case CfgCooler:
        case CfgHeater:
        case CfgFlipNone:
        case CfgFlipHori:
        case CfgFlipVert:
        case CfgFlipBoth:
            return true;
        default:
            return false;
    }
}

// Decides the client tab of an item. Items not listed land in the readout group, so a new library
// item still gets a place without a change here.
const char* GroupOf(TQRConfig id) {
    switch (id) {
        case CfgGain:
        case CfgOffset:
        case CfgEGain:
            return kControlsGroup;
        case CfgWbR:
        case CfgWbG:
        case CfgWbB:
        case CfgMonoBin:
            return kColourGroup;
        case CfgAutoExpMaxGain:
        case CfgAutoExpMaxExpMs:
        case CfgAutoExpTargetBrightness:
            return kAutoGroup;
        case CfgFanPower:
        case CfgHeaterPower:
            return kCoolingGroup;
        default:
            return kReadoutGroup;
    }
}

// "Pixels Binning Sum" -> "TQR_PIXELS_BINNING_SUM".
std::string PropertyName(const std::string& itemName) {
    std::string name = "TQR_";
    for (char c : itemName) {
        // The cast to unsigned char is needed because the character functions are undefined for
        // negative values, which a plain char above 127 can have.
        name += std::isalnum(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                    : '_';
    }
    return name;
}

// Brings the three value types to one double, so that range checks and INDI numbers need no type
// of their own. The type picks the field that is read, so it must be the item's own type.
double Number(const TQRConfigValue& value, TQRValueType type) {
    switch (type) {
        case ValueFloat:
            return value.floatValue;
        case ValueBool:
            return value.boolValue == TQRTrue ? 1.0 : 0.0;
        default:
            return value.intValue;
    }
}

// Maps the library's mosaic to libindi's stream format. Whatever is not one of the three cases
// becomes RGGB, so the caller has to sort out BayerMono first, as StartStreaming does.
INDI_PIXEL_FORMAT StreamBayer(TQRBayerPattern pattern) {
    switch (pattern) {
        case BayerBG:
            return INDI_BAYER_BGGR;
        case BayerGR:
            return INDI_BAYER_GRBG;
        case BayerGB:
            return INDI_BAYER_GBRG;
        default:
            return INDI_BAYER_RGGB;
    }
}

const char* FrameTypeKeyword(INDI::CCDChip::CCD_FRAME type) {
    switch (type) {
        case INDI::CCDChip::BIAS_FRAME:
            return "BIAS";
        case INDI::CCDChip::DARK_FRAME:
            return "DARK";
        case INDI::CCDChip::FLAT_FRAME:
            return "FLAT";
        default:
            return "LIGHT";
    }
}

}  // namespace

// A configuration item as a number or an on/off switch, with an automatic
// switch where the item has one.
struct TqrCcd::ConfigProperty {
    TQRConfigAttributes attrs{};
    std::string propertyName;
    std::string elementName;
    bool isSwitch = false;
    INumber number{};
    INumberVectorProperty numberVP{};
    ISwitch onOff[2]{};
    ISwitchVectorProperty switchVP{};
    bool hasAuto = false;
    std::string autoName;
    ISwitch autoS[2]{};
    ISwitchVectorProperty autoSP{};

    TQRConfig id() const { return attrs.configId; }
    TQRValueType type() const { return attrs.valueType; }
    double min() const { return Number(attrs.minValue, attrs.valueType); }
    double max() const { return Number(attrs.maxValue, attrs.valueType); }
};

TqrCcd::TqrCcd(const Library& library, const std::string& name) : library_(library), name_(name) {
    setDeviceName(name_.c_str());
    setVersion(1, 0);
    // Each axis has one pulse slot. The slot itself is the timer's context, so it carries its
    // owner for PulseEnded to find the device again.
    pulseNS_.owner = this;
    pulseNS_.axis = AXIS_DE;
    pulseWE_.owner = this;
    pulseWE_.axis = AXIS_RA;
}

TqrCcd::~TqrCcd() {
    // The process ends with the server; a running worker is left to the exit.
    if (worker_.joinable()) worker_.detach();
}

// ---- Camera attachment -------------------------------------------------

void TqrCcd::Attach(const TQRCameraProperties& props, int simHandle) {
    props_ = props;
    cameraId_ = props.cameraId;
    simHandle_ = simHandle;
    path_ = tqrcap::FieldText(props.devicePath);
    model_ = tqrcap::FieldText(props.modelName);

    uint32_t caps = CCD_CAN_ABORT | CCD_CAN_BIN | CCD_CAN_SUBFRAME | CCD_HAS_STREAMING;
    if (props.hasCooler == TQRTrue) caps |= CCD_HAS_COOLER;
    if (props.hasGuidePort == TQRTrue) caps |= CCD_HAS_ST4_PORT;
    if (props.isColor == TQRTrue) caps |= CCD_HAS_BAYER;
    SetCCDCapability(caps);

    // The formats are added on the first attachment only; adding them again would show each one
    // twice to the client.
    if (formats_.empty()) {
        // RAW16 is the default capture format where there is one: the full
        // depth of the sensor.
        bool hasRaw16 = false;
        for (int i = 0; i < 8 && props.formats[i] >= 0; ++i)
            hasRaw16 |= props.formats[i] == FormatRaw16;
        for (int i = 0; i < 8 && props.formats[i] >= 0; ++i) {
            const TQRImgFormat format = props.formats[i];
            // The list ends at the first negative entry; formats beyond the last one known here
            // are passed over.
            if (format > FormatMono8) continue;
            const std::string label = tqrcap::FormatName(format);
            // The last field marks the default: RAW16 where offered, otherwise the first format
            // added. A camera that lists RAW8 and then MONO8 starts with RAW8.
            CaptureFormat capture{"TQR_" + label, label,
                                  static_cast<uint8_t>(format == FormatRaw16 ? 16 : 8),
                                  hasRaw16 ? format == FormatRaw16 : formats_.empty()};
            addCaptureFormat(capture);
            // Appended together with the capture format, so that an index from the client, as in
            // SetCaptureFormat, picks the same entry in both lists.
            formats_.push_back(format);
        }
    }
    // The guide lines shown are read from this camera from now on.
    lastGuideLines_ = -1;
    // The lights can only be sent once ISGetProperties has defined them, and a poll already
    // scheduled will read the new camera by itself.
    if (simPropertiesDefined_ && guidePollTimer_ < 0) PollGuideLines();
}

// Cleans up after a camera that left the bus. The worker has to end before the IDs are cleared,
// and a running exposure is marked as failed before the device is disconnected, so the client does
// not wait for a frame that cannot come. props_, path_ and model_ are kept, as RescanCameras and
// the replug switch still need them.
void TqrCcd::Detach() {
    const bool wasConnected = isConnected();
    StopWorker();
    cameraId_ = -1;  // nothing below reaches the camera that is gone
    simHandle_ = -1;
    if (wasConnected) {
        if (PrimaryCCD.isExposing()) PrimaryCCD.setExposureFailed();
        if (Streamer && Streamer->isStreaming()) Streamer->setStream(false);
        LOGF_ERROR("The camera %s (%s) is gone: disconnected.", model_.c_str(), path_.c_str());
        Disconnect();
        setConnected(false, IPS_ALERT);
        // Runs after setConnected, because updateProperties looks at the connection state to
        // choose between defining and deleting the camera's properties.
        updateProperties();
    }
}

// ---- Properties --------------------------------------------------------

bool TqrCcd::initProperties() {
    INDI::CCD::initProperties();

    IUFillSwitch(&coolerS_[0], "COOLER_ON", "On", ISS_OFF);
    IUFillSwitch(&coolerS_[1], "COOLER_OFF", "Off", ISS_ON);
    IUFillSwitchVector(&coolerSP_, coolerS_, 2, getDeviceName(), "CCD_COOLER", "Cooler",
                       MAIN_CONTROL_TAB, IP_RW, ISR_1OFMANY, 0, IPS_IDLE);
    IUFillNumber(&coolerPowerN_[0], "CCD_COOLER_VALUE", "Power (%)", "%3.0f", 0, 100, 1, 0);
    IUFillNumberVector(&coolerPowerNP_, coolerPowerN_, 1, getDeviceName(), "CCD_COOLER_POWER",
                       "Cooler power", MAIN_CONTROL_TAB, IP_RO, 0, IPS_IDLE);

    // The order of these four is used as an offset from CfgFlipNone in ISNewSwitch and
    // RefreshFlips, so it has to follow the order of the flip items.
    IUFillSwitch(&flipS_[0], "FLIP_NONE", "None", ISS_ON);
    IUFillSwitch(&flipS_[1], "FLIP_HORIZONTAL", "Horizontal", ISS_OFF);
    IUFillSwitch(&flipS_[2], "FLIP_VERTICAL", "Vertical", ISS_OFF);
    IUFillSwitch(&flipS_[3], "FLIP_BOTH", "Both", ISS_OFF);
    IUFillSwitchVector(&flipSP_, flipS_, 4, getDeviceName(), "TQR_FLIP", "Flip", kReadoutGroup,
                       IP_RW, ISR_1OFMANY, 0, IPS_IDLE);

    IUFillSwitch(&simPlugS_[0], "UNPLUG", "Unplug", ISS_OFF);
    IUFillSwitch(&simPlugS_[1], "REPLUG", "Plug in again", ISS_OFF);
    IUFillSwitchVector(&simPlugSP_, simPlugS_, 2, getDeviceName(), "TQR_SIM_PLUG", "Virtual camera",
                       kSimGroup, IP_RW, ISR_ATMOST1, 0, IPS_IDLE);
    // The order North, South, East, West is the one kBit in PollGuideLines is written for.
    IUFillLight(&simLinesL_[0], "NORTH", "North", IPS_IDLE);
    IUFillLight(&simLinesL_[1], "SOUTH", "South", IPS_IDLE);
    IUFillLight(&simLinesL_[2], "EAST", "East", IPS_IDLE);
    IUFillLight(&simLinesL_[3], "WEST", "West", IPS_IDLE);
    IUFillLightVector(&simLinesLP_, simLinesL_, 4, getDeviceName(), "TQR_SIM_GUIDE_LINES",
                      "Guide lines", kSimGroup, IPS_IDLE);

    addDebugControl();
    return true;
}

void TqrCcd::ISGetProperties(const char* dev) {
    INDI::CCD::ISGetProperties(dev);
    // Only virtual cameras can be unplugged from here.
    if (library_.isSim()) {
        defineProperty(&simPlugSP_);
        defineProperty(&simLinesLP_);
        simPropertiesDefined_ = true;
    }
}

// Follows the connection state: after a connection the camera's own properties are defined with
// fresh values, after a disconnection they are withdrawn.
bool TqrCcd::updateProperties() {
    INDI::CCD::updateProperties();
    if (isConnected()) {
        DefineCameraProperties();
    } else {
        DeleteCameraProperties();
    }
    return true;
}

// Asks the camera for its items and turns each into a property, so a model's special settings
// appear without code for them. The values are placeholders until DefineCameraProperties reads
// them. An item whose attributes cannot be read is left out and the others still appear.
void TqrCcd::BuildConfigProperties() {
    configs_.clear();
    hasFlips_ = false;
    int count = 0;
    if (library_.sdk.getConfigsCount(cameraId_, &count) != ResultOk) return;
    for (int position = 0; position < count; ++position) {
        auto item = std::make_unique<ConfigProperty>();
        if (library_.sdk.getConfigAttributes(cameraId_, position, &item->attrs) != ResultOk)
            continue;
        const TQRConfig id = item->id();
        // Noted before the skip below, because the flip items share one switch vector and get no
        // property of their own.
        if (id == CfgFlipNone) hasFlips_ = true;
        if (HasOwnProperty(id)) continue;
        const std::string label = tqrcap::FieldText(item->attrs.name);
        // Gain and offset get these fixed names in place of names made from the item's label, so a
        // client finds them under the same name whatever the label says.
        if (id == CfgGain) {
            item->propertyName = "CCD_GAIN";
            item->elementName = "GAIN";
        } else if (id == CfgOffset) {
            item->propertyName = "CCD_OFFSET";
            item->elementName = "OFFSET";
        } else {
            item->propertyName = PropertyName(label);
            item->elementName = "VALUE";
        }
        const char* group = GroupOf(id);
        const IPerm perm = item->attrs.isWritable == TQRTrue ? IP_RW : IP_RO;
        item->isSwitch = item->type() == ValueBool;
        if (item->isSwitch) {
            IUFillSwitch(&item->onOff[0], "INDI_ENABLED", "On", ISS_OFF);
            IUFillSwitch(&item->onOff[1], "INDI_DISABLED", "Off", ISS_ON);
            IUFillSwitchVector(&item->switchVP, item->onOff, 2, getDeviceName(),
                               item->propertyName.c_str(), label.c_str(), group, perm, ISR_1OFMANY,
                               0, IPS_IDLE);
        } else {
            // Whole-number items get a step of 1 and no decimals; the others show three decimals
            // and have no fixed step.
            const bool whole = item->type() == ValueInt;
            IUFillNumber(&item->number, item->elementName.c_str(), label.c_str(),
                         whole ? "%.0f" : "%.3f", item->min(), item->max(), whole ? 1 : 0, 0);
            IUFillNumberVector(&item->numberVP, &item->number, 1, getDeviceName(),
                               item->propertyName.c_str(), label.c_str(), group, perm, 0, IPS_IDLE);
        }
        // Only a writable item gets the automatic switch, since changing it goes through
        // setConfig.
        if (item->attrs.isAutoSupported == TQRTrue && perm == IP_RW) {
            item->hasAuto = true;
            item->autoName = item->propertyName + "_AUTO";
            IUFillSwitch(&item->autoS[0], "INDI_ENABLED", "Auto", ISS_OFF);
            IUFillSwitch(&item->autoS[1], "INDI_DISABLED", "Manual", ISS_ON);
            IUFillSwitchVector(&item->autoSP, item->autoS, 2, getDeviceName(),
                               item->autoName.c_str(), (label + " auto").c_str(), group, IP_RW,
                               ISR_1OFMANY, 0, IPS_IDLE);
        }
        configs_.push_back(std::move(item));
    }

    // Readout modes of the models that have them, by their names.
    sensorModes_ = 0;
    int modes = 0;
    if (library_.getSensorModeCount(cameraId_, &modes) != ResultOk) modes = 0;
    for (int position = 0; position < std::min(modes, kMaxSensorModes); ++position) {
        TQRSensorModeInfo info{};
        if (library_.getSensorModeInfo(cameraId_, position, &info) != ResultOk) break;
        // The number in the element name is the position that ISNewSwitch later passes to
        // setSensorMode.
        const std::string element = "MODE_" + std::to_string(position);
        IUFillSwitch(&modeS_[position], element.c_str(), tqrcap::FieldText(info.name).c_str(),
                     ISS_OFF);
        // Counts only the modes read so far: if position 2 fails, the loop ends with 2 and the
        // switch offers MODE_0 and MODE_1.
        sensorModes_ = position + 1;
    }
    if (sensorModes_ > 0) {
        IUFillSwitchVector(&modeSP_, modeS_, sensorModes_, getDeviceName(), "TQR_SENSOR_MODE",
                           "Sensor mode", kReadoutGroup, IP_RW, ISR_1OFMANY, 0, IPS_IDLE);
    }
}

// Each group is read from the camera before it is defined, so the client's first view already has
// the current values.
void TqrCcd::DefineCameraProperties() {
    for (auto& item : configs_) {
        RefreshConfig(*item);
        if (item->isSwitch) {
            defineProperty(&item->switchVP);
        } else {
            defineProperty(&item->numberVP);
        }
        if (item->hasAuto) defineProperty(&item->autoSP);
    }
    if (hasFlips_) {
        RefreshFlips();
        defineProperty(&flipSP_);
    }
    if (sensorModes_ > 0) {
        RefreshSensorMode();
        defineProperty(&modeSP_);
    }
    if (HasCooler()) {
        RefreshCooler();
        defineProperty(&coolerSP_);
        defineProperty(&coolerPowerNP_);
    }
}

void TqrCcd::DeleteCameraProperties() {
    for (auto& item : configs_) {
        deleteProperty(item->propertyName.c_str());
        if (item->hasAuto) deleteProperty(item->autoName.c_str());
    }
    deleteProperty(flipSP_.name);
    // modeSP_ is filled only for cameras with sensor modes, so its name is used only for them.
    if (sensorModes_ > 0) deleteProperty(modeSP_.name);
    deleteProperty(coolerSP_.name);
    deleteProperty(coolerPowerNP_.name);
}

// ---- Library calls -----------------------------------------------------

bool TqrCcd::Check(TQRResult result, const char* what) {
    if (result == ResultOk) return true;
    LOGF_ERROR("%s failed: %s", what, library_.Text(result).c_str());
    return false;
}

// Writes one item with the field its type calls for, so callers can pass a plain number, with 0
// and 1 for switches.
bool TqrCcd::SetItem(TQRConfig id, double value, const char* what) {
    TQRValueType type = ValueInt;
    if (!Check(library_.sdk.getConfigValueType(id, &type), what)) return false;
    TQRConfigValue v{};
    if (type == ValueFloat) {
        v.floatValue = value;
    } else if (type == ValueBool) {
        v.boolValue = value != 0.0 ? TQRTrue : TQRFalse;
    } else {
        // The conversion drops any fraction. Callers round or refuse fractions beforehand, so a
        // request for 10.7 does not silently become 10.
        v.intValue = static_cast<int>(value);
    }
    // The last argument is the automatic flag; a value set through here is always sent as a manual
    // one.
    return Check(library_.sdk.setConfig(cameraId_, id, v, TQRFalse), what);
}

// Gives no value when either call fails, and logs nothing, so it can also be used to probe for
// items a model may not have, such as the offset.
std::optional<double> TqrCcd::GetItem(TQRConfig id) {
    TQRValueType type = ValueInt;
    TQRConfigValue v{};
    if (library_.sdk.getConfigValueType(id, &type) != ResultOk ||
        library_.sdk.getConfig(cameraId_, id, &v, nullptr) != ResultOk) {
        return std::nullopt;
    }
    return Number(v, type);
}

// ---- Connection --------------------------------------------------------

bool TqrCcd::Connect() {
    if (!IsAttached()) {
        LOGF_ERROR("The camera %s is not plugged in.", name_.c_str());
        return false;
    }
    if (!Check(library_.sdk.openCamera(cameraId_), "Opening the camera")) return false;
    if (!Check(library_.sdk.initCamera(cameraId_), "Initialising the camera")) {
        // The camera is open by now, so a failed initialisation has to close it again or the
        // handle would stay open after the refused connection.
        library_.sdk.closeCamera(cameraId_);
        return false;
    }
    BuildConfigProperties();

    TQRConfigAttributes exposure{};
    if (library_.sdk.getConfigAttributesById(cameraId_, CfgExposure, &exposure) == ResultOk) {
        // The library counts exposures in microseconds and INDI in seconds: a minimum of 50
        // becomes 0.00005 s.
        PrimaryCCD.setMinMaxStep("CCD_EXPOSURE", "CCD_EXPOSURE_VALUE",
                                 exposure.minValue.intValue / 1e6, exposure.maxValue.intValue / 1e6,
                                 1, false);
    }
    TQRConfigAttributes target{};
    if (HasCooler() &&
        library_.sdk.getConfigAttributesById(cameraId_, CfgTargetTemp, &target) == ResultOk) {
        TemperatureN[0].min = target.minValue.intValue;
        TemperatureN[0].max = target.maxValue.intValue;
    }
    int maxBin = 1;
    // The bin list ends at the first 0. For 1, 2, 4, 0 the limit becomes 4; a value inside that
    // range but not in the list, here 3, is refused in ISNewNumber.
    for (int i = 0; i < 8 && props_.bins[i] > 0; ++i) maxBin = std::max(maxBin, props_.bins[i]);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "HOR_BIN", 1, maxBin, 1, false);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "VER_BIN", 1, maxBin, 1, false);

    const double pixel = tqrcap::FloatAsDecimal(props_.pixelSizeUm);
    // The depth of 8 is only a start value; ReadGeometry below sets the depth of the format in
    // use.
    SetCCDParams(props_.maxWidth, props_.maxHeight, 8, pixel, pixel);

    // The capture format the client has selected (RAW16 by default).
    const int selected = CaptureFormatSP.findOnSwitchIndex();
    if (selected >= 0 && selected < static_cast<int>(formats_.size())) {
        Check(library_.sdk.setImageFormat(cameraId_, formats_[selected]), "Setting the format");
    }
    ReadGeometry();
    if (const auto t = GetItem(CfgTemperature)) TemperatureN[0].value = *t;
    // First of a chain: TimerHit sets the next timer each time it runs.
    pollTimer_ = SetTimer(kPollMs);
    LOGF_INFO("%s connected (%s, %s).", model_.c_str(), path_.c_str(),
              library_.sdk.libraryPath.c_str());
    return true;
}

// Also reached from Detach, when the camera is gone already. The worker is stopped first, so that
// it is no longer inside a library call when the camera is closed, and the timers are removed so
// that none of them fires for a closed camera.
bool TqrCcd::Disconnect() {
    StopWorker();
    for (Pulse* pulse : {&pulseNS_, &pulseWE_}) {
        if (pulse->timer >= 0) {
            IERmTimer(pulse->timer);
            pulse->timer = -1;
        }
    }
    if (pollTimer_ >= 0) {
        RemoveTimer(pollTimer_);
        pollTimer_ = -1;
    }
    if (guidePollTimer_ >= 0) {
        IERmTimer(guidePollTimer_);
        guidePollTimer_ = -1;
    }
    if (IsAttached()) library_.sdk.closeCamera(cameraId_);
    return true;
}

void TqrCcd::TimerHit() {
    DriverLock lock;
    // The timer that just fired is used up; clearing its ID keeps Disconnect from removing a timer
    // that no longer exists.
    pollTimer_ = -1;
    if (!isConnected()) return;
    // The camera's thermometer is a property of cooled cameras only.
    if (HasCooler()) {
        if (const auto t = GetItem(CfgTemperature);
            t && std::fabs(*t - TemperatureN[0].value) >= 0.01) {
            // Changes under 0.01 degrees are not sent, which keeps a steady sensor from causing a
            // message every second.
            TemperatureN[0].value = *t;
            IDSetNumber(&TemperatureNP, nullptr);
        }
        RefreshCooler();
    }
    pollTimer_ = SetTimer(kPollMs);
}

// ---- Client values -----------------------------------------------------

bool TqrCcd::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (dev == nullptr || std::strcmp(dev, getDeviceName()) != 0) return false;

    // Every number of this device: a known element, a finite value, in range.
    if (INumberVectorProperty* nvp = getNumber(name).getNumber()) {
        for (int i = 0; i < n; ++i) {
            const INumber* element = IUFindNumber(nvp, names[i]);
            const char* problem = nullptr;
            if (element == nullptr) {
                problem = "no such element";
            } else if (!std::isfinite(values[i])) {
                problem = "not a number";
            } else if (element->min < element->max &&
                       (values[i] < element->min || values[i] > element->max)) {
                // Applies only where the minimum lies below the maximum; an element with equal
                // limits has no range to check.
                problem = "out of range";
            }
            if (problem != nullptr) {
                nvp->s = IPS_ALERT;
                if (element != nullptr) {
                    IDSetNumber(nvp, "%s.%s = %g refused (%s): give %g to %g.", name, names[i],
                                values[i], problem, element->min, element->max);
                } else {
                    IDSetNumber(nvp, "%s.%s refused: %s.", name, names[i], problem);
                }
                return true;
            }
        }
    }

    if (!std::strcmp(name, "CCD_FRAME") || !std::strcmp(name, "CCD_BINNING")) {
        INumberVectorProperty* nvp = getNumber(name).getNumber();
        // A client may send only some of the elements; the missing ones take the chip's present
        // value, so the check is made on the complete result.
        auto value = [&](const char* element, double fallback) {
            for (int i = 0; i < n; ++i)
                if (!std::strcmp(names[i], element)) return values[i];
            return fallback;
        };
        std::string problem;
        if (worker_.joinable() && workerRunning_) {
            problem = "the camera is exposing or streaming";
        } else if (!std::strcmp(name, "CCD_BINNING")) {
            const double h = value("HOR_BIN", PrimaryCCD.getBinX());
            const double v = value("VER_BIN", PrimaryCCD.getBinY());
            bool offered = false;
            for (int i = 0; i < 8 && props_.bins[i] > 0; ++i) offered |= props_.bins[i] == h;
            // Both axes must ask for the same bin. At 1x1, a request with HOR_BIN 2 alone gives 2
            // and 1 and is refused; with VER_BIN 2 as well it passes if the camera lists 2.
            if (h != v || !offered || h != std::floor(h)) {
                problem = "binning " + std::to_string(static_cast<int>(h)) + "x" +
                          std::to_string(static_cast<int>(v)) +
                          " is not offered (bins: " + tqrcap::BinList(props_) +
                          ", the same in both axes)";
            }
        } else {
            const int bin = PrimaryCCD.getBinX();
            const double x = value("X", PrimaryCCD.getSubX());
            const double y = value("Y", PrimaryCCD.getSubY());
            const double w = value("WIDTH", PrimaryCCD.getSubW());
            const double h = value("HEIGHT", PrimaryCCD.getSubH());
            // Frame values are in unbinned sensor pixels, whatever the bin is, so they are
            // compared with the full sensor size.
            if (x < 0 || y < 0 || x + w > props_.maxWidth || y + h > props_.maxHeight) {
                problem = "the subframe lies outside the " + std::to_string(props_.maxWidth) + "x" +
                          std::to_string(props_.maxHeight) + " sensor";
            } else if (w / bin < 4 || h / bin < 2) {
                // The division is done on doubles: at bin 4 a width of 15 gives 3.75 and is
                // refused, while 16 gives exactly 4 and passes.
                problem = "the subframe is smaller than 4x2 binned pixels";
            }
        }
        if (!problem.empty()) {
            nvp->s = IPS_ALERT;
            IDSetNumber(nvp, "%s refused: %s.", name, problem.c_str());
            return true;
        }
        return INDI::CCD::ISNewNumber(dev, name, values, names, n);
    }

    for (auto& item : configs_) {
        if (item->isSwitch || item->propertyName != name) continue;
        // A read-only item is not written; the request ends here instead of going on to the base
        // class.
        if (item->attrs.isWritable != TQRTrue) return true;
        return HandleConfigNumber(*item, values[0]);
    }
    return INDI::CCD::ISNewNumber(dev, name, values, names, n);
}

bool TqrCcd::HandleConfigNumber(ConfigProperty& item, double value) {
    // Integer items take whole numbers only, so that SetItem's conversion does not change what the
    // client asked for: 2.5 is refused and the old value stays.
    if (item.type() == ValueInt && value != std::floor(value)) {
        item.numberVP.s = IPS_ALERT;
        IDSetNumber(&item.numberVP, "%s %g refused: give a whole number from %g to %g.",
                    item.number.label, value, item.min(), item.max());
        return true;
    }
    const bool ok = SetItem(item.id(), value, item.number.label);
    // Read back even after a failure, so the client sees what the camera really uses and not the
    // value it asked for.
    RefreshConfig(item);
    item.numberVP.s = ok ? IPS_OK : IPS_ALERT;
    IDSetNumber(&item.numberVP, nullptr);
    // Geometry and format may follow from binning items.
    if (ok) ReadGeometry();
    return true;
}

// Refuses unknown choices first and then goes through the switches the driver owns; what none of
// them claims goes to the base class. Settings that change the frame's shape or layout are refused
// while the worker runs, since its buffer and pending_ were set up at the start.
bool TqrCcd::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (dev == nullptr || std::strcmp(dev, getDeviceName()) != 0) return false;

    if (ISwitchVectorProperty* svp = getSwitch(name).getSwitch()) {
        for (int i = 0; i < n; ++i) {
            if (IUFindSwitch(svp, names[i]) == nullptr) {
                svp->s = IPS_ALERT;
                IDSetSwitch(svp, "%s.%s refused: %s has no such choice.", name, names[i], name);
                return true;
            }
        }
    }

    if (!std::strcmp(name, simPlugSP_.name)) {
        IUUpdateSwitch(&simPlugSP_, states, names, n);
        const int choice = IUFindOnSwitchIndex(&simPlugSP_);
        // Both choices act like push buttons, so they are released again after the choice has been
        // noted.
        IUResetSwitch(&simPlugSP_);
        simPlugSP_.s = IPS_OK;
        if (choice == 0) {
            if (simHandle_ < 0) {
                simPlugSP_.s = IPS_ALERT;
                IDSetSwitch(&simPlugSP_, "The virtual camera is not plugged in.");
                return true;
            }
            // Sent before the unplug, because the scan inside UnplugVirtualCamera detaches this
            // very device and reports that on its own.
            IDSetSwitch(&simPlugSP_, "Unplugging the virtual camera %s.", path_.c_str());
            UnplugVirtualCamera(simHandle_);
        } else if (choice == 1) {
            if (IsAttached()) {
                simPlugSP_.s = IPS_ALERT;
                IDSetSwitch(&simPlugSP_, "The virtual camera is plugged in already.");
                return true;
            }
            IDSetSwitch(&simPlugSP_, "Plugging the virtual camera in again.");
            // props_ outlives Detach, so the new virtual camera has the product ID of the last one
            // attached here.
            PlugVirtualCamera(props_.productId);
        }
        return true;
    }
    if (!std::strcmp(name, "CCD_CAPTURE_FORMAT") && workerRunning_) {
        // The driver's own check is needed here, as the worker's buffer has the size of the format
        // it started with.
        CaptureFormatSP.setState(IPS_ALERT);
        CaptureFormatSP.apply("The format cannot change while the camera exposes or streams.");
        return true;
    }
    if (!std::strcmp(name, coolerSP_.name) && HasCooler() && isConnected()) {
        IUUpdateSwitch(&coolerSP_, states, names, n);
        const bool on = IUFindOnSwitchIndex(&coolerSP_) == 0;
        coolerSP_.s = SetItem(CfgCooler, on ? 1 : 0, "Switching the cooler") ? IPS_OK : IPS_ALERT;
        // Reads the state back, so that the switch shows what the camera did even if the command
        // failed.
        RefreshCooler();
        if (!on && TemperatureNP.s == IPS_BUSY) {
            TemperatureNP.s = IPS_IDLE;  // no longer heading for a target
            IDSetNumber(&TemperatureNP, nullptr);
        }
        return true;
    }
    if (sensorModes_ > 0 && !std::strcmp(name, modeSP_.name) && isConnected()) {
        if (workerRunning_) {
            modeSP_.s = IPS_ALERT;
            IDSetSwitch(&modeSP_,
                        "The sensor mode cannot change while the camera exposes or streams.");
            return true;
        }
        IUUpdateSwitch(&modeSP_, states, names, n);
        const int choice = IUFindOnSwitchIndex(&modeSP_);
        const bool ok = choice >= 0 &&
                        Check(library_.setSensorMode(cameraId_, choice), "Setting the sensor mode");
        // The camera's answer decides which mode is lit, so after a refused change the switch
        // falls back to the mode still in force.
        RefreshSensorMode();
        modeSP_.s = ok ? IPS_OK : IPS_ALERT;
        IDSetSwitch(&modeSP_, nullptr);
        // A sensor mode may come with another image size or window, so the chip's geometry is read
        // again.
        ReadGeometry();
        return true;
    }
    if (!std::strcmp(name, flipSP_.name) && hasFlips_ && isConnected()) {
        if (workerRunning_) {
            flipSP_.s = IPS_ALERT;
            IDSetSwitch(&flipSP_, "Flips cannot change while the camera exposes or streams.");
            return true;
        }
        IUUpdateSwitch(&flipSP_, states, names, n);
        const int choice = IUFindOnSwitchIndex(&flipSP_);
        // The flip items are taken as consecutive, in the order of flipS_: choice 3, Both, sets
        // CfgFlipNone + 3. Setting one of them to 1 selects it.
        const bool ok = choice >= 0 && SetItem(CfgFlipNone + choice, 1, "Setting the flip");
        RefreshFlips();
        flipSP_.s = ok ? IPS_OK : IPS_ALERT;
        IDSetSwitch(&flipSP_, nullptr);
        // A mirrored readout starts on another colour of the mosaic, so the announced Bayer
        // pattern has to be worked out again.
        UpdateFormatCapabilities();
        return true;
    }
    for (auto& item : configs_) {
        if (item->hasAuto && item->autoName == name) {
            IUUpdateSwitch(&item->autoSP, states, names, n);
            TQRConfigValue value{};
            // setConfig takes value and automatic flag together, so the present value is read
            // first and sent back with the new flag. Switching between Auto and Manual thus does
            // not ask for another value.
            bool ok = Check(library_.sdk.getConfig(cameraId_, item->id(), &value, nullptr),
                            item->autoSP.label);
            ok = ok && Check(library_.sdk.setConfig(
                                 cameraId_, item->id(), value,
                                 IUFindOnSwitchIndex(&item->autoSP) == 0 ? TQRTrue : TQRFalse),
                             item->autoSP.label);
            RefreshConfig(*item);
            return true;
        }
        if (item->isSwitch && item->propertyName == name) {
            return HandleConfigSwitch(*item, states, names, n);
        }
    }
    return INDI::CCD::ISNewSwitch(dev, name, states, names, n);
}

bool TqrCcd::HandleConfigSwitch(ConfigProperty& item, ISState* states, char* names[], int n) {
    if (item.attrs.isWritable != TQRTrue) return true;
    // Both items affect how the frame is binned, and with it possibly its size or mosaic, which
    // must stay fixed while the worker uses pending_.
    if (workerRunning_ && (item.id() == CfgHardwareBin || item.id() == CfgMonoBin)) {
        item.switchVP.s = IPS_ALERT;
        IDSetSwitch(&item.switchVP, "%s cannot change while the camera exposes or streams.",
                    item.switchVP.label);
        return true;
    }
    IUUpdateSwitch(&item.switchVP, states, names, n);
    const bool on = IUFindOnSwitchIndex(&item.switchVP) == 0;
    const bool ok = SetItem(item.id(), on ? 1 : 0, item.switchVP.label);
    RefreshConfig(item);
    item.switchVP.s = ok ? IPS_OK : IPS_ALERT;
    IDSetSwitch(&item.switchVP, nullptr);
    if (ok) {
        ReadGeometry();
        UpdateFormatCapabilities();
    }
    return true;
}

// Copies the camera's value and automatic flag into the item's elements. If the read fails, the
// elements keep their last state. The value vector is left for the caller to send, with the state
// the caller chose.
void TqrCcd::RefreshConfig(ConfigProperty& item) {
    TQRConfigValue value{};
    TQRBool isAuto = TQRFalse;
    if (library_.sdk.getConfig(cameraId_, item.id(), &value, &isAuto) != ResultOk) return;
    const double number = Number(value, item.type());
    if (item.isSwitch) {
        item.onOff[0].s = number != 0.0 ? ISS_ON : ISS_OFF;
        item.onOff[1].s = number != 0.0 ? ISS_OFF : ISS_ON;
    } else {
        item.number.value = number;
    }
    if (item.hasAuto) {
        item.autoS[0].s = isAuto == TQRTrue ? ISS_ON : ISS_OFF;
        item.autoS[1].s = isAuto == TQRTrue ? ISS_OFF : ISS_ON;
        item.autoSP.s = IPS_OK;
        if (isConnected()) IDSetSwitch(&item.autoSP, nullptr);
    }
}

void TqrCcd::RefreshFlips() {
    for (int i = 0; i < 4; ++i) {
        // Each flip is read on its own; one that cannot be read shows as off.
        const auto on = GetItem(CfgFlipNone + i);
        flipS_[i].s = on && *on != 0.0 ? ISS_ON : ISS_OFF;
    }
}

void TqrCcd::RefreshSensorMode() {
    int position = -1;
    if (library_.getSensorMode(cameraId_, &position) != ResultOk) return;
    for (int i = 0; i < sensorModes_; ++i) modeS_[i].s = i == position ? ISS_ON : ISS_OFF;
}

void TqrCcd::RefreshCooler() {
    const auto on = GetItem(CfgCooler);
    const auto power = GetItem(CfgCoolerPower);
    if (on) {
        coolerS_[0].s = *on != 0.0 ? ISS_ON : ISS_OFF;
        coolerS_[1].s = *on != 0.0 ? ISS_OFF : ISS_ON;
        // With the cooler off there is no target to head for, whoever switched it off, so the one
        // set by SetTemperature is forgotten.
        if (*on == 0.0) targetC_.reset();
    }
    if (power) coolerPowerN_[0].value = *power;
    // Busy stands for a running cooler here, not for a request still open.
    coolerPowerNP_.s = on && *on != 0.0 ? IPS_BUSY : IPS_IDLE;
    IDSetSwitch(&coolerSP_, nullptr);
    IDSetNumber(&coolerPowerNP_, nullptr);
}

// ---- Geometry and format ------------------------------------------------

bool TqrCcd::ReadGeometry() {
    FrameRecord& g = pending_;
    if (!Check(library_.sdk.getImageBin(cameraId_, &g.bin), "Reading the binning") ||
        !Check(library_.sdk.getImageSize(cameraId_, &g.width, &g.height),
               "Reading the image size") ||
        !Check(library_.sdk.getImageStartPos(cameraId_, &g.startX, &g.startY),
               "Reading the window start") ||
        !Check(library_.sdk.getImageFormat(cameraId_, &g.format), "Reading the format")) {
        return false;
    }
    const int bin = g.bin, w = g.width, h = g.height, x = g.startX, y = g.startY;
    const TQRImgFormat format = g.format;
    // libindi's upload thread reads the chip's geometry and buffer.
    std::unique_lock<std::mutex> guard(ccdBufferLock);
    PrimaryCCD.setBin(bin, bin);
    // The library counts in binned pixels and INDI in sensor pixels: at bin 2, a 960x540 image
    // starting at 100,50 becomes the frame 200,100 with 1920x1080.
    PrimaryCCD.setFrame(x * bin, y * bin, w * bin, h * bin);
    PrimaryCCD.setBPP(format == FormatRaw16 ? 16 : 8);
    // On a monochrome camera RGB24 still yields one byte a pixel, so the three planes are set up
    // for colour cameras only.
    const bool cube = format == FormatRgb24 && props_.isColor == TQRTrue;
    PrimaryCCD.setNAxis(cube ? 3 : 2);
    // A 960x540 image takes 1555200 bytes as three colour planes, 1036800 as RAW16 and 518400 in
    // an 8-bit format.
    PrimaryCCD.setFrameBufferSize(static_cast<uint32_t>(w) * h *
                                  (cube ? 3 : (format == FormatRaw16 ? 2 : 1)));
    // Only the chip's fields need this lock, so it is released before the format properties are
    // updated and sent.
    guard.unlock();
    UpdateFormatCapabilities();
    return true;
}

// Works out the mosaic as it lies in the stored frame, which depends on window start, size and
// flips as well as on the sensor. Gives BayerMono when the frame has none: a monochrome camera, or
// a format that is not raw.
TQRBayerPattern TqrCcd::StoredBayer() const {
    const FrameRecord& g = pending_;
    if (props_.isColor != TQRTrue || (g.format != FormatRaw8 && g.format != FormatRaw16)) {
        return BayerMono;
    }
    auto item = [&](TQRConfig id) {
        // An item the model lacks fails to read and counts as off.
        TQRConfigValue v{};
        return library_.sdk.getConfig(cameraId_, id, &v, nullptr) == ResultOk &&
               v.boolValue == TQRTrue;
    };
    // Binning neighbours instead of same-colour sites leaves no mosaic.
    if (g.bin > 1 && item(CfgMonoBin)) return BayerMono;
    // Both is an item of its own, so it has to be counted for each of the two directions.
    const bool both = item(CfgFlipBoth);
    const bool flipH = both || item(CfgFlipHori);
    const bool flipV = both || item(CfgFlipVert);
    return tqrcap::FirstStoredPattern(props_.bayerPattern, g.startX, g.startY, g.width, g.height,
                                      flipH, flipV);
}

void TqrCcd::UpdateFormatCapabilities() {
    pending_.bayerPattern = StoredBayer();
    uint32_t caps = GetCCDCapability();
    const bool bayer = pending_.bayerPattern != BayerMono;
    // The capability is set only when it really changes, for example when colour-mixing binning is
    // switched on and the mosaic vanishes.
    if (bayer != ((caps & CCD_HAS_BAYER) != 0)) {
        SetCCDCapability(bayer ? (caps | CCD_HAS_BAYER) : (caps & ~CCD_HAS_BAYER));
    }
    if (bayer) {
        tqrcap::FrameInfo info = pending_;
        // pending_ gets its mosaic here, but the colour flag is only filled in when a frame is
        // published, so this copy sets it for the keyword.
        info.isColor = true;
        IUSaveText(&BayerT[2], tqrcap::BayerKeyword(info).c_str());
        IDSetText(&BayerTP, nullptr);
    }
}

uint32_t TqrCcd::FrameBytes() const {
    const uint32_t pixels = static_cast<uint32_t>(pending_.width) * pending_.height;
    return pixels * static_cast<uint32_t>(tqrcap::BytesPerPixel(pending_.format));
}

bool TqrCcd::UpdateCCDFrame(int x, int y, int w, int h) {
    // The values were checked in ISNewNumber; the camera rounds to its steps.
    const int bin = PrimaryCCD.getBinX();
    // The client's values are sensor pixels and the library wants binned ones: at bin 2 a width of
    // 1920 is sent as 960. The start is not sent if the size was refused.
    const bool ok =
        Check(library_.sdk.setImageSize(cameraId_, w / bin, h / bin), "Setting the image size") &&
        Check(library_.sdk.setImageStartPos(cameraId_, x / bin, y / bin),
              "Setting the window start");
    // Runs after a failure too, so the chip keeps describing the window the camera really has.
    ReadGeometry();
    return ok;
}

bool TqrCcd::UpdateCCDBin(int hor, int ver) {
    // ISNewNumber has let through only equal bins, so one value is enough for both axes.
    INDI_UNUSED(ver);
    const bool ok = Check(library_.sdk.setImageBin(cameraId_, hor), "Setting the binning");
    ReadGeometry();
    // The window is expressed in sensor pixels and may shift with the bin, so clients are sent the
    // frame as it is now.
    IDSetNumber(getNumber("CCD_FRAME").getNumber(), nullptr);
    return ok;
}

bool TqrCcd::SetCaptureFormat(uint8_t index) {
    if (index >= formats_.size()) {
        LOGF_ERROR("Capture format %d is not offered by this camera.", index);
        return false;
    }
    // The client may choose a format before connecting; Connect then looks up the selected switch
    // and sets it.
    if (!isConnected()) return true;  // applied on connection
    const bool ok =
        Check(library_.sdk.setImageFormat(cameraId_, formats_[index]), "Setting the format");
    ReadGeometry();
    return ok;
}

// ---- Exposure ------------------------------------------------------------

bool TqrCcd::StartExposure(float duration) {
    DriverLock lock;
    if (workerRunning_) {
        LOG_ERROR("The camera is busy: abort the running exposure or stream first.");
        return false;
    }
    // Rounding hides the error of the float argument: 0.1 arrives as about 0.1000000015, and the
    // product rounds to 100000 microseconds.
    const long long us = std::llround(static_cast<double>(duration) * 1e6);
    TQRConfigAttributes exposure{};
    if (!Check(library_.sdk.getConfigAttributesById(cameraId_, CfgExposure, &exposure),
               "Reading the exposure range")) {
        return false;
    }
    if (us < exposure.minValue.intValue || us > exposure.maxValue.intValue) {
        LOGF_ERROR("Exposure %.6f s refused: give %.6f to %.0f s.", duration,
                   exposure.minValue.intValue / 1e6, exposure.maxValue.intValue / 1e6);
        return false;
    }
    // ReadGeometry refreshes pending_, from which the worker takes the size of its buffer.
    if (!SetItem(CfgExposure, static_cast<double>(us), "Setting the exposure") || !ReadGeometry()) {
        return false;
    }
    pending_.exposureS = us / 1e6;
    if (const auto gain = GetItem(CfgGain)) pending_.gain = static_cast<int>(*gain);
    // Cleared first, so a camera without an offset does not pass on the value of an earlier frame.
    // The target temperature below is treated the same way.
    pending_.offset.reset();
    if (const auto offset = GetItem(CfgOffset)) pending_.offset = static_cast<int>(*offset);
    pending_.targetTemperatureC.reset();
    if (HasCooler()) {
        const auto on = GetItem(CfgCooler);
        const auto target = GetItem(CfgTargetTemp);
        // The target is recorded only while the cooler is on; with the cooler off it would say
        // nothing about the frame.
        if (on && *on != 0.0 && target) {
            pending_.targetTemperatureC = static_cast<int>(std::lround(*target));
        }
    }
    // The capture thread of the last single frame may still be winding down
    // after delivering it; stopping joins it, so the start is not refused.
    library_.sdk.stopExposure(cameraId_);
    // Taken after the stop above, which may have to wait, and right before the start, so the
    // recorded time lies close to the real beginning.
    pending_.times =
        tqrcap::SingleExposureTimes(std::chrono::system_clock::now(), static_cast<uint64_t>(us));
    if (!Check(library_.sdk.startExposure(cameraId_, TQRTrue), "Starting the exposure")) {
        return false;
    }
    PrimaryCCD.setExposureDuration(pending_.exposureS);
    // For a 2 s exposure the deadline is 17 s after the start. It uses the steady clock, so a
    // change of the system time does not move it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(us) + kFrameAllowance;
    StartWorker(false, deadline);
    return true;
}

bool TqrCcd::AbortExposure() { return StopCapture("Stopping the exposure"); }

// Starts continuous capture and tells the streamer the frame's size and pixel layout before the
// worker delivers the first frame.
bool TqrCcd::StartStreaming() {
    DriverLock lock;  // libindi calls this from its own timers and threads too
    if (workerRunning_) {
        LOG_ERROR("The camera is busy: abort the running exposure first.");
        return false;
    }
    TQRConfigAttributes exposure{};
    if (!Check(library_.sdk.getConfigAttributesById(cameraId_, CfgExposure, &exposure),
               "Reading the exposure range")) {
        return false;
    }
    // Unlike a single exposure, a stream exposure outside the camera's range is moved to the
    // nearest limit instead of refused. 0.05 s becomes 50000 microseconds.
    const double us = std::clamp(std::round(Streamer->getTargetExposure() * 1e6),
                                 static_cast<double>(exposure.minValue.intValue),
                                 static_cast<double>(exposure.maxValue.intValue));
    if (!SetItem(CfgExposure, us, "Setting the exposure") || !ReadGeometry()) return false;
    const bool cube = pending_.format == FormatRgb24 && props_.isColor == TQRTrue;
    const uint8_t depth = pending_.format == FormatRaw16 ? 16 : 8;
    if (cube) {
        Streamer->setPixelFormat(INDI_RGB, 8);
    } else if (pending_.bayerPattern != BayerMono) {
        // Sent as a mosaic, with the pattern of the stored frame, so that flips and window start
        // are already accounted for.
        Streamer->setPixelFormat(StreamBayer(pending_.bayerPattern), depth);
    } else {
        Streamer->setPixelFormat(INDI_MONO, depth);
    }
    Streamer->setSize(pending_.width, pending_.height);
    library_.sdk.stopExposure(cameraId_);  // joins a finished single frame's thread
    if (!Check(library_.sdk.startExposure(cameraId_, TQRFalse), "Starting the video stream")) {
        return false;
    }
    // A stream has no end of its own, so it gets a deadline that cannot pass.
    StartWorker(true, std::chrono::steady_clock::time_point::max());
    return true;
}

bool TqrCcd::StopStreaming() { return StopCapture("Stopping the video stream"); }

// Shared by abort and stream stop. The worker goes first, so the library is stopped when no thread
// of the driver is still waiting in it for a frame. A failure to stop is logged, and the capture
// still counts as ended.
bool TqrCcd::StopCapture(const char* what) {
    DriverLock lock;
    StopWorker();
    if (IsAttached()) Check(library_.sdk.stopExposure(cameraId_), what);
    return true;
}

void TqrCcd::StartWorker(bool streaming, std::chrono::steady_clock::time_point deadline) {
    if (worker_.joinable() && std::this_thread::get_id() == worker_.get_id()) {
        // A new exposure started from the frame the worker publishes (libindi's
        // fast exposure): the old worker ends on its own once that returns.
        ++generation_;
        // The thread cannot join itself, so it is let go here; its own generation number no longer
        // matches.
        worker_.detach();
    } else {
        StopWorker();
    }
    // Set here, not by the new thread, so that the busy checks hold from the moment the start
    // returns. The callers hold the driver lock.
    workerRunning_ = true;
    // The number is handed over by value: the worker compares its own copy with generation_, so a
    // later start or stop ends this run and no other.
    worker_ = std::thread(&TqrCcd::WorkerLoop, this, streaming, generation_.load(), deadline);
}

// Asks the worker to end and waits until it has. The worker notices the new number after its
// present wait in the library, so this usually takes no longer than one slice of 200 ms.
void TqrCcd::StopWorker() {
    ++generation_;
    // The worker itself only marks its run as ended (libindi may call back
    // into the driver from the frame the worker publishes).
    if (!worker_.joinable() || std::this_thread::get_id() == worker_.get_id()) return;
    DriverLock lock;  // held already by handlers; taken here for libindi's own threads
    // The lock has to be released while waiting, because the worker needs it to look at
    // generation_ and to report its end; keeping it would block both threads for good.
    DriverLock::Wait(workerDone_, [this] { return !workerRunning_; });
    // The worker marks its end while it holds the driver lock and does not ask for the lock again,
    // so joining with the lock held does not block.
    worker_.join();
}

// Waits for frames in short slices, without the lock, and decides under the lock what each answer
// means: a frame, a lost camera, an ended capture, a missed deadline or just more waiting. A
// single exposure ends after one frame, a stream only when it is stopped or fails.
void TqrCcd::WorkerLoop(bool streaming, uint64_t generation,
                        std::chrono::steady_clock::time_point deadline) {
    std::optional<DriverLock> lock;
    // The starter still holds the lock when this thread begins, so pending_ is read below only
    // after the start has completed.
    lock.emplace();
    // Copied because Detach sets the member to -1, while the library calls below run without the
    // lock.
    const int id = cameraId_;
    // The library asks for 3 bytes a pixel for RGB24 even where it writes one.
    std::vector<unsigned char> frame(
        static_cast<std::size_t>(pending_.width) * pending_.height *
        (pending_.format == FormatRgb24 ? 3 : tqrcap::BytesPerPixel(pending_.format)));
    const auto size = static_cast<int>(frame.size());
    const auto started = std::chrono::steady_clock::now();
    const double duration = pending_.exposureS;
    int reportedSeconds = -1;
    bool lastLook = false;
    // The run is over before its frame is published, so that a new exposure
    // may start from the publishing.
    bool finished = false;
    auto finish = [&] {
        if (finished) return;
        finished = true;
        workerRunning_ = false;
        workerDone_.notify_all();
    };
    while (generation_ == generation) {
        // Handlers and timers run during the library wait; without this release the whole driver
        // would stand still for the length of an exposure.
        lock.reset();
        const TQRResult result =
            library_.sdk.getImageData(id, frame.data(), size, lastLook ? 0 : kWaitSliceMs);
        TQRCameraState state = StateClosed;
        const bool stateKnown = library_.getCameraState(id, &state) == ResultOk;
        lock.emplace();
        // The run may have been stopped while the lock was free. A frame that arrived in the
        // meantime belongs to a cancelled run and is dropped.
        if (generation_ != generation) break;
        if (result == ResultOk) {
            if (streaming) {
                PublishStream(frame);
                continue;
            }
            // Must come before publishing: ExposureComplete may start the next exposure from this
            // thread, and StartExposure refuses while workerRunning_ is set.
            finish();
            PublishExposure(frame);
            break;
        }
        if (!stateKnown || state == StateClosed) {
            FailExposure("the camera is gone");
            break;
        }
        if (state != StateExposing) {
            // The capture ended; a frame committed at the very end is still
            // taken by one more look without waiting.
            if (lastLook) {
                FailExposure("the camera delivered no frame");
                break;
            }
            // The next round asks with a wait of 0. A stream can fetch several frames left over
            // this way, one a round, until a look finds none.
            lastLook = true;
            continue;
        }
        // The deadline and the countdown below are for single exposures.
        if (streaming) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline) {
            // The camera still reports an exposure at this point, so it is stopped before the
            // failure is announced.
            library_.sdk.stopExposure(id);
            FailExposure("no frame came within the exposure and its readout allowance");
            break;
        }
        const double elapsed = std::chrono::duration<double>(now - started).count();
        const double left = std::max(0.0, duration - elapsed);
        // Once a second: the whole seconds still to go change.
        const int seconds = static_cast<int>(std::ceil(left));
        // With 2.5 s to expose and 0.2 s gone, 2.3 s are left and count as 3; the next report
        // follows once 2.0 s or less are left.
        if (seconds != reportedSeconds) {
            reportedSeconds = seconds;
            PrimaryCCD.setExposureLeft(left);
        }
    }
    // Covers the ways out that published no exposure. After a published one it does nothing, which
    // matters because a new run may have set workerRunning_ again by then.
    finish();
}

// Copies the frame into the chip's buffer in the layout FITS wants, stores the matching record and
// lets libindi carry on. Runs on the worker thread with the driver lock held; ccdBufferLock is
// taken inside it.
void TqrCcd::PublishExposure(const std::vector<unsigned char>& frame) {
    std::unique_lock<std::mutex> guard(ccdBufferLock);  // libindi uploads from its own thread
    uint8_t* out = PrimaryCCD.getFrameBuffer();
    const std::size_t pixels = static_cast<std::size_t>(pending_.width) * pending_.height;
    if (pending_.format == FormatRaw16) {
        // The library's words are little-endian whatever the host is.
        auto* words = reinterpret_cast<uint16_t*>(out);
        for (std::size_t i = 0; i < pixels; ++i) {
            // The low byte comes first: the bytes 0x34 and 0x12 give 0x1234, which is 4660.
            words[i] = static_cast<uint16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
        }
    } else if (pending_.format == FormatRgb24 && props_.isColor == TQRTrue) {
        // Blue, green, red per pixel from the library; whole planes for FITS.
        for (std::size_t i = 0; i < pixels; ++i) {
            // In a frame of 4 pixels, pixel 1 is read from bytes 3 to 5 and written to 1 for red,
            // 5 for green and 9 for blue.
            out[i] = frame[3 * i + 2];
            out[pixels + i] = frame[3 * i + 1];
            out[2 * pixels + i] = frame[3 * i];
        }
    } else {
        // What remains has one byte a pixel, including RGB24 from a monochrome camera, where only
        // the first third of the worker's buffer is filled.
        std::memcpy(out, frame.data(), pixels);
    }
    // Changed under the same lock as the pixels, so the upload thread cannot pair a frame with the
    // record of another one.
    published_ = pending_;
    published_.instrument = model_;
    published_.pixelSizeUm = static_cast<float>(props_.pixelSizeUm);  // a 32-bit value
    published_.isColor = props_.isColor == TQRTrue;
    published_.frameNumber = ++frameNumber_;
    published_.sensorTemperatureC.reset();
    // A reading of -300 or less lies below absolute zero and cannot be a temperature, so the
    // record then stays without one.
    if (const auto t = GetItem(CfgTemperature); t && *t > -300.0) published_.sensorTemperatureC = t;
    // Released before ExposureComplete, since the upload it sets off needs the same lock.
    guard.unlock();
    PrimaryCCD.setExposureLeft(0);
    ExposureComplete(&PrimaryCCD);
}

// Passes one video frame to the streamer. The conversions go to a local buffer, because the
// worker's frame is read-only here and is filled again in the next round.
void TqrCcd::PublishStream(const std::vector<unsigned char>& frame) {
    std::unique_lock<std::mutex> guard(ccdBufferLock);
    const std::size_t pixels = static_cast<std::size_t>(pending_.width) * pending_.height;
    if (pending_.format == FormatRgb24 && props_.isColor == TQRTrue) {
        std::vector<unsigned char> rgb(pixels * 3);
        for (std::size_t i = 0; i < pixels; ++i) {
            // The streamer wants red, green, blue for each pixel in turn, not separate planes as
            // in PublishExposure, so only the first and the third byte change places.
            rgb[3 * i] = frame[3 * i + 2];
            rgb[3 * i + 1] = frame[3 * i + 1];
            rgb[3 * i + 2] = frame[3 * i];
        }
        Streamer->newFrame(rgb.data(), static_cast<uint32_t>(rgb.size()));
    } else if (pending_.format == FormatRaw16) {
        std::vector<uint16_t> words(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            words[i] = static_cast<uint16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
        }
        Streamer->newFrame(reinterpret_cast<const uint8_t*>(words.data()),
                           static_cast<uint32_t>(pixels * 2));
    } else {
        Streamer->newFrame(frame.data(), static_cast<uint32_t>(pixels));
    }
}

// Reports why a run ended without its frame. For a stream the log entry is all; for a single
// exposure the chip is also marked as failed, so the client stops waiting.
void TqrCcd::FailExposure(const std::string& why) {
    if (Streamer && Streamer->isBusy()) {
        LOGF_ERROR("The video stream ended: %s.", why.c_str());
        return;
    }
    LOGF_ERROR("The exposure failed: %s.", why.c_str());
    PrimaryCCD.setExposureFailed();
}

// Adds the driver's keywords after libindi's own. Taking the driver lock here would reverse the
// order used by ReadGeometry and PublishExposure, which take ccdBufferLock while they hold the
// driver lock, and could block both threads.
void TqrCcd::addFITSKeywords(INDI::CCDChip* chip) {
    INDI::CCD::addFITSKeywords(chip);
    // Runs on libindi's upload thread, under ccdBufferLock: only the record
    // published with the frame is read, never the camera.
    fitsfile* file = *chip->fitsFilePointer();
    if (file == nullptr) return;
    tqrcap::FrameInfo info = published_;
    info.imageType = FrameTypeKeyword(chip->getFrameType());
    // The FITS library expects the status to be 0 on entry and leaves an error code in it, so one
    // check after the call is enough.
    int status = 0;
    tqrcap::WriteFrameKeywords(file, info, "indi_tqr_ccd", status);
    if (status != 0) {
        char text[FLEN_STATUS] = {};
        fits_get_errstatus(status, text);
        LOGF_ERROR("Writing the FITS keywords failed: %s", text);
    }
}

// ---- Cooling -------------------------------------------------------------

int TqrCcd::SetTemperature(double temperature) {
    DriverLock lock;
    if (temperature != std::round(temperature)) {
        LOGF_ERROR("Target %.2f C refused: the camera takes whole degrees.", temperature);
        return -1;
    }
    if (!SetItem(CfgTargetTemp, temperature, "Setting the target temperature") ||
        !SetItem(CfgCooler, 1, "Switching the cooler on")) {
        return -1;
    }
    targetC_ = temperature;
    RefreshCooler();
    LOGF_INFO("Cooling to %.0f C.", temperature);
    // Compared with the last temperature TimerHit or Connect read: at -9.7 with a target of -10
    // the difference is 0.3 and the result 1, at 5 degrees it is 0.
    return std::fabs(TemperatureN[0].value - temperature) < 0.5 ? 1 : 0;
}

// Adds only the driver lock around the base class's check, because TimerHit and SetTemperature
// change the same temperature property.
void TqrCcd::checkTemperatureTarget() {
    DriverLock lock;
    INDI::CCD::checkTemperatureTarget();
}

// ---- Guide port ----------------------------------------------------------

IPState TqrCcd::GuideNorth(uint32_t ms) { return StartPulse(CfgGuideNorth, ms, pulseNS_); }
IPState TqrCcd::GuideSouth(uint32_t ms) { return StartPulse(CfgGuideSouth, ms, pulseNS_); }
IPState TqrCcd::GuideEast(uint32_t ms) { return StartPulse(CfgGuideEast, ms, pulseWE_); }
IPState TqrCcd::GuideWest(uint32_t ms) { return StartPulse(CfgGuideWest, ms, pulseWE_); }

// Switches a guide line on and leaves it to a timer to switch it off, so the caller gets the busy
// state at once. The range is checked before a running pulse is touched, so a refused request does
// not disturb it.
IPState TqrCcd::StartPulse(TQRConfig line, uint32_t ms, Pulse& slot) {
    DriverLock lock;
    if (!isConnected() || props_.hasGuidePort != TQRTrue) {
        LOG_ERROR("This camera has no guide port.");
        return IPS_ALERT;
    }
    if (ms > kMaxPulseMs) {
        LOGF_ERROR("Guide pulse of %u ms refused: give 0 to %u ms.", ms, kMaxPulseMs);
        return IPS_ALERT;
    }
    // A new pulse on an axis replaces the one still running there.
    if (slot.timer >= 0) {
        IERmTimer(slot.timer);
        slot.timer = -1;
        // The line stored in the slot is switched off, not the new one: a North pulse followed by
        // South must release North first.
        SetItem(slot.line, 0, "Ending the guide pulse");
    }
    // A length of 0 thus only ends a pulse still running on the axis.
    if (ms == 0) return IPS_OK;
    if (!SetItem(line, 1, "Starting the guide pulse")) return IPS_ALERT;
    slot.line = line;
    slot.timer = IEAddTimer(static_cast<int>(ms), &TqrCcd::PulseEnded, &slot);
    if (library_.isSim() && guidePollTimer_ < 0) {
        // The first look comes without delay, so that short pulses show up in the lights; the poll
        // then keeps itself going.
        guidePollTimer_ = IEAddTimer(0, &TqrCcd::GuideLinePoll, this);
    }
    return IPS_BUSY;
}

void TqrCcd::PulseEnded(void* context) {
    DriverLock lock;
    auto& slot = *static_cast<Pulse*>(context);
    // Marks the slot as free before anything else, since this timer has already fired and must not
    // be removed later.
    slot.timer = -1;
    slot.owner->SetItem(slot.line, 0, "Ending the guide pulse");
    // Tells libindi that the axis is done, which ends the busy state StartPulse returned.
    slot.owner->GuideComplete(slot.axis);
}

void TqrCcd::GuideLinePoll(void* context) {
    DriverLock lock;
    static_cast<TqrCcd*>(context)->PollGuideLines();
}

// Mirrors the virtual camera's guide lines in the lights, and sends them only when something
// changed.
void TqrCcd::PollGuideLines() {
    guidePollTimer_ = -1;
    // Without a plugged camera the lines count as off, so the lights go out after an unplug. A
    // negative answer from the library leaves them as they were.
    const int lines = simHandle_ >= 0 ? library_.simGuideLines(simHandle_) : 0;
    if (lines >= 0 && lines != lastGuideLines_) {
        lastGuideLines_ = lines;
        // Bits as the camera reports them: 0 East, 1 West, 2 North, 3 South.
        static constexpr int kBit[4] = {2, 3, 0, 1};
        for (int i = 0; i < 4; ++i) {
            // A value of 5 has bits 0 and 2 set: light 0, North, looks at bit 2 and light 2, East,
            // at bit 0, so these two are lit.
            simLinesL_[i].s = (lines >> kBit[i]) & 1 ? IPS_BUSY : IPS_IDLE;
        }
        simLinesLP_.s = lines != 0 ? IPS_BUSY : IPS_IDLE;
        IDSetLight(&simLinesLP_, nullptr);
    }
    // Watch closely while a pulse runs or a line is on.
    if (pulseNS_.timer >= 0 || pulseWE_.timer >= 0 || lines > 0) {
        // With no pulse running and the lines off, no further timer is set; the next pulse or
        // attachment starts the polling again.
        guidePollTimer_ = IEAddTimer(kGuidePollMs, &TqrCcd::GuideLinePoll, this);
    }
}

}  // namespace tqrindi
