"""The C interface of the SDK as ctypes: records, constants and prototypes.

Every function gets its argument and result types here, so a Python value of
the wrong type is refused by ctypes before the call reaches the library.
"""

import ctypes
import os

# Result codes (TQRResult).
RESULT_OK = 0
RESULT_INVALID_INDEX = 1
RESULT_INVALID_ID = 2
RESULT_INVALID_CONFIG = 3
RESULT_INVALID_ARGS = 4
RESULT_NOT_OPENED = 5
RESULT_BUFFER_TOO_SMALL = 10

# Image formats (TQRImgFormat) by the names the package takes.
FORMATS = {"raw8": 0, "raw16": 1, "rgb24": 2, "mono8": 3}
FORMAT_END = -1

# Value types (TQRValueType).
VALUE_INT, VALUE_FLOAT, VALUE_BOOL = 0, 1, 2

BAYER_NAMES = {0: "RGGB", 1: "BGGR", 2: "GRBG", 3: "GBRG", -1: None}

# The virtual cameras' vendor ID and test patterns.
SIM_VENDOR_ID = 0xA0A0
SIM_PATTERNS = {"scene": 0, "constant": 1, "ramp": 2, "column": 3, "row": 4}

LIBRARY = "libtqrcamera.so"
SIM_LIBRARY = "libtqrcamera_sim.so"
SO_VERSION = ".3"


class CameraProperties(ctypes.Structure):
    _fields_ = [
        ("modelName", ctypes.c_char * 256),
        ("customId", ctypes.c_char * 16),
        ("cameraId", ctypes.c_int),
        ("maxWidth", ctypes.c_int),
        ("maxHeight", ctypes.c_int),
        ("bitDepth", ctypes.c_int),
        ("isColor", ctypes.c_int),
        ("hasGuidePort", ctypes.c_int),
        ("hasCooler", ctypes.c_int),
        ("isUsb3", ctypes.c_int),
        ("bayerPattern", ctypes.c_int),
        ("pixelSizeUm", ctypes.c_double),
        ("serialNumber", ctypes.c_char * 64),
        ("sensorName", ctypes.c_char * 32),
        ("devicePath", ctypes.c_char * 256),
        ("bins", ctypes.c_int * 8),
        ("formats", ctypes.c_int * 8),
        ("hasHardwareBin", ctypes.c_int),
        ("productId", ctypes.c_int),
        ("reserved", ctypes.c_ubyte * 64),
    ]


class ConfigValue(ctypes.Union):
    _fields_ = [("intValue", ctypes.c_int), ("floatValue", ctypes.c_double),
                ("boolValue", ctypes.c_int)]


class ConfigAttributes(ctypes.Structure):
    _fields_ = [
        ("isAutoSupported", ctypes.c_int),
        ("isWritable", ctypes.c_int),
        ("isReadable", ctypes.c_int),
        ("configId", ctypes.c_int),
        ("valueType", ctypes.c_int),
        ("maxValue", ConfigValue),
        ("minValue", ConfigValue),
        ("defaultValue", ConfigValue),
        ("name", ctypes.c_char * 64),
        ("description", ctypes.c_char * 64),
        ("reserved", ctypes.c_ubyte * 128),
    ]


_int = ctypes.c_int
_pint = ctypes.POINTER(ctypes.c_int)
_puint = ctypes.POINTER(ctypes.c_uint)
_pbytes = ctypes.POINTER(ctypes.c_ubyte)

# name: (result type, argument types)
_PROTOTYPES = {
    "TQRGetAPIVersion": (_int, []),
    "TQRGetSDKVersion": (ctypes.c_char_p, []),
    "TQRGetErrorString": (ctypes.c_char_p, [_int]),
    "TQRGetCameraCount": (_int, []),
    "TQRGetCameraProperties": (_int, [_int, ctypes.POINTER(CameraProperties)]),
    "TQROpenCamera": (_int, [_int]),
    "TQRInitCamera": (_int, [_int]),
    "TQRCloseCamera": (_int, [_int]),
    "TQRGetConfigsCount": (_int, [_int, _pint]),
    "TQRGetConfigAttributes": (_int, [_int, _int, ctypes.POINTER(ConfigAttributes)]),
    "TQRGetConfig": (_int, [_int, _int, ctypes.POINTER(ConfigValue), _pint]),
    "TQRSetConfig": (_int, [_int, _int, ConfigValue, _int]),
    "TQRGetImageBin": (_int, [_int, _pint]),
    "TQRSetImageBin": (_int, [_int, _int]),
    "TQRGetImageSize": (_int, [_int, _pint, _pint]),
    "TQRSetImageSize": (_int, [_int, _int, _int]),
    "TQRGetImageStartPos": (_int, [_int, _pint, _pint]),
    "TQRSetImageStartPos": (_int, [_int, _int, _int]),
    "TQRGetImageFormat": (_int, [_int, _pint]),
    "TQRSetImageFormat": (_int, [_int, _int]),
    "TQRStartExposure": (_int, [_int, _int]),
    "TQRStopExposure": (_int, [_int]),
    "TQRGetImageData": (_int, [_int, _pbytes, _int, _int]),
    "TQRGetDroppedImagesCount": (_int, [_int, _puint]),
}

_SIM_PROTOTYPES = {
    "TQRSimPlug": (_int, [_int, _int]),
    "TQRSimUnplugAll": (None, []),
    "TQRSimSetPattern": (_int, [_int, _int, _int]),
}


def _candidates(name, directory):
    names = [name, name + SO_VERSION]
    if directory:
        return [os.path.join(directory, n) for n in names]
    return names


def load_library(sim, directory=None):
    """Loads the SDK (or the virtual camera library) and declares its functions.

    The library is looked up in directory when given, else through the
    loader's search path (LD_LIBRARY_PATH, the installed libraries).
    """
    name = SIM_LIBRARY if sim else LIBRARY
    errors = []
    lib = None
    for candidate in _candidates(name, directory):
        try:
            lib = ctypes.CDLL(candidate)
            break
        except OSError as error:
            errors.append(str(error))
    if lib is None:
        raise OSError(f"cannot load {name}: " + "; ".join(errors))
    prototypes = dict(_PROTOTYPES)
    if sim:
        prototypes.update(_SIM_PROTOTYPES)
    for function, (restype, argtypes) in prototypes.items():
        entry = getattr(lib, function)
        entry.restype = restype
        entry.argtypes = argtypes
    return lib
