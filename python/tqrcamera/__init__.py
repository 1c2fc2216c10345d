"""Python access to the TQR camera SDK: cameras, settings and numpy frames.

    import tqrcamera
    for info in tqrcamera.cameras():
        print(info.name, info.max_width, info.max_height)
    with tqrcamera.open(0) as cam:
        cam["Gain"] = 100
        cam.roi = (0, 0, 640, 480)
        frame = cam.capture(2000, format="raw16")

The package loads libtqrcamera.so on first use; with TQR_SIM=PRODUCT[,...]
in the environment (or load(sim=True)) it loads libtqrcamera_sim.so instead
and plugs those virtual cameras first. TQR_LIBRARY_DIR names a folder to
load the library from; otherwise the system's library search path is used.
"""

import ctypes
import itertools
import numbers
import os
from dataclasses import dataclass

import numpy as np

from . import _native
from ._sim_products import parse_product, parse_products

__all__ = ["TQRError", "CameraClosedError", "CameraInfo", "Camera", "cameras", "open", "load",
           "is_sim", "plug", "set_pattern", "sim_handles", "unplug_all", "FORMATS"]

FORMATS = tuple(_native.FORMATS)

_state = {"lib": None, "sim": False, "handles": []}


class TQRError(Exception):
    """A failure of the library (or of a check before it): the result code and
    the library's message for it, with what was being done."""

    def __init__(self, code, message, context=None):
        self.code = code
        self.message = message
        self.context = context
        super().__init__(f"{context}: {message} (result {code})" if context else
                         f"{message} (result {code})")


class CameraClosedError(TQRError):
    """A camera used or closed again after close()."""


def load(sim=None, directory=None):
    """Loads the SDK: the virtual camera library when sim is true (default:
    when TQR_SIM is set), from directory (default: TQR_LIBRARY_DIR, else the
    system's search path). With TQR_SIM set, its products are plugged first.
    Loading twice with another choice is refused: the registry is per library."""
    env_products = os.environ.get("TQR_SIM", "").strip()
    if sim is None:
        sim = bool(env_products)
    sim = bool(sim)
    if _state["lib"] is not None:
        if _state["sim"] != sim:
            raise RuntimeError("tqrcamera already loaded the "
                               f"{'virtual camera' if _state['sim'] else 'installed'} library")
        return _state["lib"]
    products = parse_products(env_products) if sim and env_products else []
    lib = _native.load_library(sim, directory or os.environ.get("TQR_LIBRARY_DIR") or None)
    _state["lib"], _state["sim"] = lib, sim
    _state["handles"] = [plug(product) for product in products]
    return lib


def is_sim():
    """True when the virtual camera library is the one loaded."""
    _lib()
    return _state["sim"]


def _lib():
    return _state["lib"] if _state["lib"] is not None else load()


def _message(code):
    text = _lib().TQRGetErrorString(code)
    return text.decode("utf-8", "replace") if text else "unknown error"


def _check(code, context):
    if code != _native.RESULT_OK:
        raise TQRError(code, _message(code), context)


def _invalid_args(context):
    """The library's invalid-arguments error, for a check made before the call."""
    return TQRError(_native.RESULT_INVALID_ARGS, _message(_native.RESULT_INVALID_ARGS), context)


def _text(field):
    return bytes(field).split(b"\0", 1)[0].decode("utf-8", "replace")


def _sim_lib(what):
    lib = _lib()
    if not _state["sim"]:
        raise RuntimeError(f"{what} needs the virtual camera library: set TQR_SIM or call "
                           "tqrcamera.load(sim=True) before anything else")
    return lib


def plug(product):
    """Plugs a virtual camera (product ID or sensor name); returns its handle."""
    handle = _sim_lib("plug").TQRSimPlug(_native.SIM_VENDOR_ID, parse_product(product))
    if handle < 0:
        raise RuntimeError(f"cannot plug a virtual camera {product}: the bus is full")
    return handle


def set_pattern(handle, pattern, value=0):
    """What a virtual camera sees: scene, constant (value), ramp, column or row."""
    if pattern not in _native.SIM_PATTERNS:
        raise ValueError(f"pattern wants one of {', '.join(_native.SIM_PATTERNS)}, not {pattern!r}")
    if _sim_lib("set_pattern").TQRSimSetPattern(_int(handle, "handle"),
                                                _native.SIM_PATTERNS[pattern],
                                                _int(value, "value")) != 0:
        raise ValueError(f"no virtual camera with handle {handle}")


def sim_handles():
    """The handles of the virtual cameras that TQR_SIM plugged, in its order."""
    _sim_lib("sim_handles")
    return list(_state["handles"])


def unplug_all():
    """Unplugs every virtual camera."""
    _sim_lib("unplug_all").TQRSimUnplugAll()


def _int(value, what):
    """value as a Python int; TypeError for bools, floats and non-numbers."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} wants an integer, not {type(value).__name__} {value!r}")
    value = int(value)
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{what} {value} does not fit in 32 bits")
    return value


@dataclass(frozen=True)
class CameraInfo:
    """What a camera is, as the library reports it before it is opened."""
    index: int
    camera_id: int
    name: str
    sensor: str
    product_id: int
    max_width: int
    max_height: int
    is_color: bool
    bayer_pattern: str  # "RGGB" ... on colour cameras, None on monochrome ones
    bit_depth: int
    pixel_size_um: float
    serial_number: str
    device_path: str
    bins: tuple
    formats: tuple  # the format names the camera delivers ("raw8", ...)
    has_cooler: bool
    has_guide_port: bool


def _info(index, props):
    names = {code: name for name, code in _native.FORMATS.items()}
    bins = tuple(itertools.takewhile(lambda b: b != 0, props.bins))
    formats = []
    for code in props.formats:
        if code == _native.FORMAT_END:
            break
        if code in names:
            formats.append(names[code])
    return CameraInfo(
        index=index, camera_id=props.cameraId, name=_text(props.modelName),
        sensor=_text(props.sensorName), product_id=props.productId,
        max_width=props.maxWidth, max_height=props.maxHeight, is_color=props.isColor == 1,
        bayer_pattern=_native.BAYER_NAMES.get(props.bayerPattern) if props.isColor == 1 else None,
        bit_depth=props.bitDepth, pixel_size_um=props.pixelSizeUm,
        serial_number=_text(props.serialNumber), device_path=_text(props.devicePath),
        bins=bins, formats=tuple(formats), has_cooler=props.hasCooler == 1,
        has_guide_port=props.hasGuidePort == 1)


def cameras():
    """The cameras plugged in now, as CameraInfo objects (index order)."""
    lib = _lib()
    count = lib.TQRGetCameraCount()
    found = []
    for index in range(count):
        props = _native.CameraProperties()
        _check(lib.TQRGetCameraProperties(index, ctypes.byref(props)),
               f"properties of camera {index}")
        found.append(_info(index, props))
    return found


def open(index=0):  # noqa: A001 - the package's name for it
    """Opens and initialises the camera at index; a context manager that
    closes it."""
    index = _int(index, "index")
    found = cameras()
    if not 0 <= index < len(found):
        raise TQRError(_native.RESULT_INVALID_INDEX, _message(_native.RESULT_INVALID_INDEX),
                       f"no camera at index {index} ({len(found)} found)")
    return Camera(found[index])


class Camera:
    """An open, initialised camera. Settings are read and written by the item
    names the library reports (cam["Gain"]); roi, bin and format are
    attributes; capture() returns a frame as a numpy array."""

    def __init__(self, info):
        self._lib = _lib()
        self._info = info
        self._id = info.camera_id
        self._label = f"camera {info.index} ({info.name})"
        self._closed = True
        _check(self._lib.TQROpenCamera(self._id), f"opening {self._label}")
        self._closed = False
        try:
            _check(self._lib.TQRInitCamera(self._id), f"initialising {self._label}")
            self._items = self._read_items()
        except BaseException:
            self._lib.TQRCloseCamera(self._id)
            self._closed = True
            raise

    # -- lifecycle ---------------------------------------------------------
    def close(self):
        """Stops any exposure and closes the camera; a second close raises
        CameraClosedError."""
        if self._closed:
            raise CameraClosedError(_native.RESULT_NOT_OPENED,
                                    _message(_native.RESULT_NOT_OPENED),
                                    f"{self._label} is already closed")
        self._closed = True
        self._lib.TQRStopExposure(self._id)
        _check(self._lib.TQRCloseCamera(self._id), f"closing {self._label}")

    @property
    def closed(self):
        return self._closed

    def __enter__(self):
        self._require_open()
        return self

    def __exit__(self, *exc):
        if not self._closed:
            self.close()
        return False

    def __del__(self):
        try:
            if not self._closed:
                self.close()
        except Exception:
            pass

    def __repr__(self):
        return f"<tqrcamera.Camera {self._label}{' closed' if self._closed else ''}>"

    def _require_open(self):
        if self._closed:
            raise CameraClosedError(_native.RESULT_NOT_OPENED,
                                    _message(_native.RESULT_NOT_OPENED),
                                    f"{self._label} is closed")

    @property
    def info(self):
        return self._info

    # -- settings by name --------------------------------------------------
    def _read_items(self):
        count = ctypes.c_int()
        _check(self._lib.TQRGetConfigsCount(self._id, ctypes.byref(count)),
               f"listing the settings of {self._label}")
        items = {}
        for position in range(count.value):
            attrs = _native.ConfigAttributes()
            _check(self._lib.TQRGetConfigAttributes(self._id, position, ctypes.byref(attrs)),
                   f"setting {position} of {self._label}")
            items[_text(attrs.name)] = attrs
        return items

    def _item(self, name):
        self._require_open()
        if not isinstance(name, str):
            raise TypeError(f"setting names are strings, not {type(name).__name__}")
        attrs = self._items.get(name)
        if attrs is None:
            lowered = {key.lower(): value for key, value in self._items.items()}
            attrs = lowered.get(name.lower())
        if attrs is None:
            raise KeyError(f"{self._label} has no setting {name!r} "
                           f"(it has {', '.join(self._items)})")
        return attrs

    def keys(self):
        """The setting names this camera offers, in the library's order."""
        self._require_open()
        return list(self._items)

    def __iter__(self):
        return iter(self.keys())

    def __contains__(self, name):
        self._require_open()
        return isinstance(name, str) and name.lower() in (k.lower() for k in self._items)

    def limits(self, name):
        """(minimum, maximum, default) of a setting."""
        attrs = self._item(name)
        return tuple(self._value(attrs.valueType, v)
                     for v in (attrs.minValue, attrs.maxValue, attrs.defaultValue))

    @staticmethod
    def _value(value_type, value):
        if value_type == _native.VALUE_FLOAT:
            return value.floatValue
        if value_type == _native.VALUE_BOOL:
            return value.boolValue == 1
        return value.intValue

    def get(self, name, with_auto=False):
        """The setting's value; with with_auto, (value, automatic flag)."""
        attrs = self._item(name)
        value = _native.ConfigValue()
        is_auto = ctypes.c_int()
        _check(self._lib.TQRGetConfig(self._id, attrs.configId, ctypes.byref(value),
                                      ctypes.byref(is_auto)),
               f"reading {_text(attrs.name)} of {self._label}")
        result = self._value(attrs.valueType, value)
        return (result, is_auto.value == 1) if with_auto else result

    def set(self, name, value, auto=False):
        """Sets a setting (values outside its range are clamped by the
        library); auto switches its automatic control where it has one."""
        attrs = self._item(name)
        label = _text(attrs.name)
        native = _native.ConfigValue()
        if attrs.valueType == _native.VALUE_BOOL:
            if not isinstance(value, (bool, numbers.Integral)):
                raise TypeError(f"{label} wants True or False, not {type(value).__name__}")
            native.boolValue = 1 if value else 0
        elif attrs.valueType == _native.VALUE_FLOAT:
            if isinstance(value, bool) or not isinstance(value, numbers.Real):
                raise TypeError(f"{label} wants a number, not {type(value).__name__}")
            native.floatValue = float(value)
        else:
            if isinstance(value, numbers.Real) and not isinstance(value, numbers.Integral) \
                    and float(value).is_integer():
                value = int(value)
            native.intValue = _int(value, label)
        if not isinstance(auto, bool):
            raise TypeError(f"auto wants True or False, not {type(auto).__name__}")
        _check(self._lib.TQRSetConfig(self._id, attrs.configId, native, 1 if auto else 0),
               f"setting {label} of {self._label}")

    def __getitem__(self, name):
        return self.get(name)

    def __setitem__(self, name, value):
        self.set(name, value)

    # -- geometry and format -----------------------------------------------
    def _pair(self, function, what):
        self._require_open()
        a, b = ctypes.c_int(), ctypes.c_int()
        _check(function(self._id, ctypes.byref(a), ctypes.byref(b)),
               f"reading the {what} of {self._label}")
        return a.value, b.value

    @property
    def roi(self):
        """(x, y, width, height) of the window, in binned pixels."""
        x, y = self._pair(self._lib.TQRGetImageStartPos, "window start")
        width, height = self._pair(self._lib.TQRGetImageSize, "window size")
        return x, y, width, height

    @roi.setter
    def roi(self, window):
        self._require_open()
        if not isinstance(window, (tuple, list)) or len(window) != 4:
            raise TypeError("roi wants (x, y, width, height)")
        x, y, width, height = (_int(v, n) for v, n in zip(window, ("x", "y", "width", "height")))
        # Size first: the library centres a new size, then the start moves it.
        _check(self._lib.TQRSetImageSize(self._id, width, height),
               f"setting the window size of {self._label}")
        _check(self._lib.TQRSetImageStartPos(self._id, x, y),
               f"setting the window start of {self._label}")

    @property
    def bin(self):
        self._require_open()
        value = ctypes.c_int()
        _check(self._lib.TQRGetImageBin(self._id, ctypes.byref(value)),
               f"reading the bin of {self._label}")
        return value.value

    @bin.setter
    def bin(self, factor):
        self._require_open()
        factor = _int(factor, "bin")
        if factor not in self._info.bins:
            raise _invalid_args(f"{self._label} does not bin by {factor} "
                                f"(bins: {self._info.bins})")
        _check(self._lib.TQRSetImageBin(self._id, factor), f"setting bin {factor} of {self._label}")

    @property
    def format(self):
        self._require_open()
        value = ctypes.c_int()
        _check(self._lib.TQRGetImageFormat(self._id, ctypes.byref(value)),
               f"reading the format of {self._label}")
        return {code: name for name, code in _native.FORMATS.items()}.get(value.value)

    @format.setter
    def format(self, name):
        self._require_open()
        name = self._offered_format(name)
        _check(self._lib.TQRSetImageFormat(self._id, _native.FORMATS[name]),
               f"setting format {name} of {self._label}")

    def _offered_format(self, name):
        """name in lower case; ValueError for no format name, TQRError for a
        format this camera does not deliver."""
        if not isinstance(name, str) or name.lower() not in _native.FORMATS:
            raise ValueError(f"format wants one of {', '.join(FORMATS)}, not {name!r}")
        name = name.lower()
        if name not in self._info.formats:
            raise _invalid_args(f"{self._label} does not deliver {name} "
                                f"(formats: {', '.join(self._info.formats)})")
        return name

    # -- frames --------------------------------------------------------------
    def frame_shape(self, format=None):
        """(shape, dtype) of a frame in format (default: the current one)."""
        _, _, width, height = self.roi
        name = (format or self.format).lower()
        if name == "rgb24":
            return (height, width, 3), np.dtype(np.uint8)
        return (height, width), np.dtype("<u2" if name == "raw16" else np.uint8)

    def capture(self, exposure_us, format="raw16", timeout_ms=None, out=None):
        """One frame of exposure_us microseconds as a numpy array: (height,
        width) uint8 for raw8 and mono8, uint16 for raw16; (height, width, 3)
        uint8 in R, G, B order for rgb24. out, when given, is filled instead
        of a new array and must have exactly that shape and dtype, C order,
        writable. A format the camera lacks raises TQRError."""
        self._require_open()
        if isinstance(exposure_us, bool) or not isinstance(exposure_us, numbers.Real) \
                or exposure_us <= 0:
            raise TypeError(f"exposure_us wants a positive number, not {exposure_us!r}")
        if timeout_ms is None:
            timeout_ms = int(exposure_us) // 1000 + 10000
        timeout_ms = _int(timeout_ms, "timeout_ms")
        format = self._offered_format(format)
        # The size comes from the library's window; the buffer checks then
        # run before any call that captures.
        shape, dtype = self.frame_shape(format)
        buffer = self._frame_buffer(out, shape, dtype)
        self.set("Exposure", int(exposure_us))
        if self.format != format:
            self.format = format
        if self.frame_shape(format) != (shape, dtype):
            raise TQRError(_native.RESULT_BUFFER_TOO_SMALL,
                           _message(_native.RESULT_BUFFER_TOO_SMALL),
                           f"the window of {self._label} changed while capturing")
        _check(self._lib.TQRStartExposure(self._id, 1), f"starting an exposure of {self._label}")
        pointer = buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_ubyte))
        try:
            _check(self._lib.TQRGetImageData(self._id, pointer, buffer.nbytes, timeout_ms),
                   f"frame of {self._label} (waited up to {timeout_ms} ms)")
        finally:
            # The capture thread of a single frame ends by itself just after
            # the frame; stopping waits for that, so the next capture can start.
            self._lib.TQRStopExposure(self._id)
        if format == "rgb24":
            buffer[..., [0, 2]] = buffer[..., [2, 0]]  # the library's B, G, R to R, G, B
        return buffer

    @staticmethod
    def _frame_buffer(out, shape, dtype):
        if out is None:
            return np.empty(shape, dtype)
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out wants a numpy array, not {type(out).__name__}")
        if out.dtype != dtype:
            raise TypeError(f"out has dtype {out.dtype}; this frame needs {dtype}")
        if out.shape != shape:
            raise ValueError(f"out has shape {out.shape}; this frame needs {shape}")
        if not out.flags.c_contiguous or not out.flags.writeable:
            raise ValueError("out must be a writable C-contiguous array")
        return out

    def dropped_frames(self):
        """Failed frame transfers the library counted in the running capture."""
        self._require_open()
        count = ctypes.c_uint()
        _check(self._lib.TQRGetDroppedImagesCount(self._id, ctypes.byref(count)),
               f"reading the dropped frames of {self._label}")
        return count.value
