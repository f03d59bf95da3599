"""The C API of the XQ RAID management library, one to one, over ctypes.

Every record of ``xqraidapi.h`` is a packed :class:`ctypes.Structure` of the same name and fields
(``_DISK_PORT``, ``_RAID_PORT``, ``_CONTROLLER``, ...), every enumerator a constant of the same name
(``CHIP_SATA_A``, ``INTERFACE_NVME``), and every exported function a Python function of the same name
and arguments. What the C API leaves to its caller this layer checks before it calls the library:
an integer must fit the C parameter's type, and a record argument must be the header's record, an
array of as many records as the function writes or reads (``XQGetControllerList`` takes an array of
eight ``_CONTROLLER``, ``XQGetSataSMARTInfo`` one of thirty ``_SATA_SMART_ATTRIBUTE``). A wrong value
raises ``TypeError`` or ``ValueError`` and the library is not called; the library never writes past
a record this layer handed it.

Results are as in C: 1 for success and 0 for failure, with the reasons going to the callback of
``XQSetLogCallback``. The layer keeps the callback object that it installs alive until another one
(or ``None``) replaces it. The module :mod:`xqraidapi` offers the same library in Python's terms.

The library is loaded when this module is imported: the file that the environment variable
``XQRAIDAPI_LIBRARY`` names, else the one of the install tree this module belongs to (or, used from
the source tree, the newest build under ``build/``), else ``libxqraidapi.so.0`` (on Windows
``XQRAIDAPI.dll``) from the system's search path.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import Any, Callable, Optional, Sequence, Union

# ---- Enumerations ---------------------------------------------------------------------------------

CHIP_SATA_A = 0
CHIP_SATA_B = 1
CHIP_SATA_C = 2
CHIP_NVME_A = 3
CHIP_UNSET = 4

INTERFACE_NONE = 0
INTERFACE_SATA = 1
INTERFACE_NVME = 2

# The states the controllers report, as the header's _XQDiskState (_DISK_PORT.PortState),
# _XQVolumeState (_RAID_PORT.RAIDPortState & XQ_VOLUME_STATE_MASK) and _XQMemberState
# (_RAID_PORT_MEMBER.MemberByte7) name them.
XQ_DISK_EMPTY = 0
XQ_DISK_FREE = 1
XQ_DISK_MEMBER = 2
XQ_DISK_SPARE = 3
XQ_DISK_FAILED = 4
XQ_VOLUME_NONE = 0
XQ_VOLUME_NORMAL = 1
XQ_VOLUME_DEGRADED = 2
XQ_VOLUME_REBUILDING = 3
XQ_VOLUME_FAILED = 4
XQ_MEMBER_ONLINE = 0
XQ_MEMBER_FAILED = 1
XQ_MEMBER_REBUILDING = 2
STATE_CODES = tuple(name for name in list(globals()) if name.startswith(("XQ_DISK_", "XQ_VOLUME_", "XQ_MEMBER_")))
# The bits of RAIDPortState that hold the volume's state, and those that are 0 without a volume.
XQ_VOLUME_STATE_MASK = 0x7F
XQ_VOLUME_PRESENT_MASK = 0xFF

XQ_LOG_ERROR = 1
XQ_LOG_WARNING = 2
XQ_LOG_INFORMATION = 3
XQ_LOG_DEBUG = 4
XQ_LOG_ALL = 255

# The kinds of a reason record (_XQ_REASON.Code), as the header's _XQReasonCode numbers them.
XQ_REASON_OTHER = 0
XQ_REASON_CANNOT_OPEN = 1
XQ_REASON_NOT_A_CONTROLLER = 2
XQ_REASON_HELD_BY_PROCESS = 3
XQ_REASON_WAITING_FOR_DRIVE = 4
XQ_REASON_FIRMWARE_REFUSED = 5
XQ_REASON_CHECKSUM_WRONG = 6
XQ_REASON_TIMED_OUT = 7
XQ_REASON_TRANSFER_FAILED = 8
XQ_REASON_NOT_A_WHOLE_DRIVE = 9
XQ_REASON_SAME_DRIVE = 10
XQ_REASON_SECTOR_SIZE = 11
XQ_REASON_NO_FREE_SECTOR = 12
XQ_REASON_JOURNAL = 13
XQ_REASON_BACKUP_FAILED = 14
XQ_REASON_SECTOR_NOT_RESTORED = 15
XQ_REASON_CONTROLLER_LEFT_OUT = 16
XQ_REASON_BAD_ARGUMENT = 17
XQ_REASON_NOT_DISCOVERED = 18
XQ_REASON_IMAGE_MISMATCH = 19
XQ_REASON_OUT_OF_MEMORY = 20
XQ_REASON_UNSUPPORTED = 21
XQ_REASON_SECTOR_PUT_BACK = 22
XQ_REASON_JOURNAL_ENTRY_KEPT = 23
REASON_CODES = tuple(name for name in list(globals()) if name.startswith("XQ_REASON_") and name != "XQ_REASON_NONE")
XQ_REASON_NONE = 0xFF

XQ_WAIT_FOREVER = 0xFFFFFFFF

# The ports of a controller and the member entries of a volume, as the header names them.
XQ_DISK_PORTS = 5
XQ_RAID_PORTS = 5
XQ_VOLUME_MEMBERS = 5

# What one call can carry, as the header states it.
CONTROLLER_SLOTS = 8
DISK_PORTS = XQ_DISK_PORTS
RAID_PORTS = XQ_RAID_PORTS
SMART_ATTRIBUTE_SLOTS = 30
MOST_CANDIDATE_DRIVES = 120
MOST_DRIVE_NAME_BYTES = 255
MOST_VOLUMES = 5
MOST_SPARES = 16
VERSION_BYTES = 10

_XQChipType = ctypes.c_int32
_XQInterfaceType = ctypes.c_int32

# ---- Records --------------------------------------------------------------------------------------


class _Record(ctypes.Structure):
    """A packed record of the header; compares and prints field by field."""

    _pack_ = 1

    def __repr__(self) -> str:
        return "%s(%s)" % (type(self).__name__, ", ".join(
            "%s=%r" % (name, _plain(getattr(self, name))) for name, *_ in self._fields_))


def _plain(value: Any) -> Any:
    if isinstance(value, ctypes.Array):
        return [_plain(v) for v in value]
    return value


class _DISK_PORT(_Record):
    _fields_ = [
        ("ModelNumber", ctypes.c_char * 40),
        ("SerialNumber", ctypes.c_char * 20),
        ("FirmwareRevision", ctypes.c_char * 9),
        ("SectorSize", ctypes.c_uint32),
        ("CapacityHigh", ctypes.c_uint32),
        ("CapacityLow", ctypes.c_uint16),
        ("PortState", ctypes.c_uint8),
        ("PortStateIndex", ctypes.c_uint8),
        ("NVMePortByte", ctypes.c_uint8),
        ("SATAPortBit", ctypes.c_uint8),
        ("PortFlags", ctypes.c_uint16),
        ("PortAttribute", (ctypes.c_uint8 * 2) * 3),
        ("IdentityModelNumber", (ctypes.c_char * 40) * 2),
        ("IdentitySerialNumber", (ctypes.c_char * 20) * 2),
        ("IdentityValueA", ctypes.c_uint32 * 2),
        ("IdentityValueB", ctypes.c_uint32 * 2),
        ("IdentityFlag", ctypes.c_uint8 * 2),
        ("SATAPortByte", ctypes.c_uint8),
    ]


class _RAID_PORT_MEMBER(_Record):
    _fields_ = [
        ("MemberByte0", ctypes.c_uint8),
        ("MemberByte7", ctypes.c_uint8),
        ("CapacityHigh", ctypes.c_uint32),
        ("CapacityLow", ctypes.c_uint16),
        ("MemberByte4", ctypes.c_uint8),
        ("MemberByte6", ctypes.c_uint8),
        ("MemberValue", ctypes.c_uint32),
        ("MemberCapacity32MiB", ctypes.c_uint32),
    ]


class _RAID_PORT(_Record):
    _fields_ = [
        ("ModelNumber", ctypes.c_char * 40),
        ("SerialNumber", ctypes.c_char * 20),
        ("RAIDMode", ctypes.c_uint8),
        ("CapacityHigh", ctypes.c_uint32),
        ("CapacityLow", ctypes.c_uint16),
        ("RAIDPortState", ctypes.c_uint16),
        ("RAIDLevel", ctypes.c_uint8),
        ("VolumeAttributeA", ctypes.c_uint8),
        ("VolumeValueA", ctypes.c_uint32),
        ("VolumeValueB", ctypes.c_uint32),
        ("VolumeAttributeC", ctypes.c_uint8),
        ("VolumeAttributeD", ctypes.c_uint8),
        ("RebuildProgressHigh", ctypes.c_uint32),
        ("RebuildProgressLow", ctypes.c_uint16),
        ("RebuildPriority", ctypes.c_uint8),
        ("StandbyTimer", ctypes.c_uint32),
        ("VolumeAttributeB", ctypes.c_uint8),
        ("Member", _RAID_PORT_MEMBER * XQ_VOLUME_MEMBERS),
        ("Reserved", ctypes.c_uint8 * 3),
    ]


class _CONTROLLER(_Record):
    _fields_ = [
        ("UsedFlag", ctypes.c_uint8),
        ("InterfaceType", _XQInterfaceType),
        ("ParentControllerIndex", ctypes.c_uint8),
        ("DriveName", ctypes.c_char * 256),
        ("SuperUserPassword", ctypes.c_uint8 * 8),
        ("AESPowerOnState", ctypes.c_uint8),
        ("ChipID", ctypes.c_uint16),
        ("ControllerNumber", ctypes.c_uint32),
        ("SectorSize", ctypes.c_uint32),
        ("DiskPort", _DISK_PORT * XQ_DISK_PORTS),
        ("RAIDPort", _RAID_PORT * XQ_RAID_PORTS),
    ]

    def __repr__(self) -> str:
        # The super-user password stays out of every text this binding makes.
        return "%s(%s)" % (type(self).__name__, ", ".join(
            "%s=%r" % (name, "<hidden>" if name == "SuperUserPassword" else _plain(getattr(self, name)))
            for name, *_ in self._fields_))


class _FIRMWARE_INFO(_Record):
    _fields_ = [
        ("ChipInfo", ctypes.c_uint32),
        ("ChipMode", ctypes.c_uint8),
        ("FeatureFlags", ctypes.c_uint32),
        ("ChipHeader", ctypes.c_uint32),
        ("ChipData", ctypes.c_uint8 * 64),
        ("ChipValue", ctypes.c_uint32),
    ]


class _RAID_VOLUME(_Record):
    _fields_ = [
        ("RAIDLevel", ctypes.c_uint8),
        ("RAIDMode", ctypes.c_uint8),
        ("CapacityHigh", ctypes.c_uint32),
        ("CapacityLow", ctypes.c_uint32),
        ("PageName", ctypes.c_uint8 * 32),
        ("MemberCount", ctypes.c_uint8),
        ("MemberType", ctypes.c_uint8 * 5),
        ("MemberPort", ctypes.c_uint8 * 5),
        ("MemberCapacityHigh", ctypes.c_uint32 * 5),
        ("MemberPortAux", ctypes.c_uint8 * 5),
        ("MemberValue", ctypes.c_uint32 * 5),
        ("Param1", ctypes.c_uint32),
        ("Param2", ctypes.c_uint32),
    ]


class _SPARE_DISK(_Record):
    _fields_ = [
        ("SpareType", ctypes.c_uint8),
        ("PortAux", ctypes.c_uint8),
        ("Port", ctypes.c_uint8),
        ("MemberValue", ctypes.c_uint32),
        ("CapacityHigh", ctypes.c_uint32),
    ]


class _SATA_SMART_ATTRIBUTE(_Record):
    _fields_ = [
        ("AttributeId", ctypes.c_uint8),
        ("StatusFlags", ctypes.c_uint16),
        ("Current", ctypes.c_uint8),
        ("Worst", ctypes.c_uint8),
        ("Threshold", ctypes.c_uint8),
        ("RawLow", ctypes.c_uint32),
        ("RawHigh", ctypes.c_uint16),
    ]


class _NVME_SMART_COUNTER(_Record):
    _fields_ = [("High", ctypes.c_uint64), ("Low", ctypes.c_uint64)]


class _NVME_SMART_INFO(_Record):
    _fields_ = [(name, _NVME_SMART_COUNTER) for name in (
        "CriticalWarning", "CompositeTemperature", "AvailableSpare", "AvailableSpareThreshold",
        "PercentageUsed", "DataUnitsRead", "DataUnitsWritten", "HostReadCommands", "HostWriteCommands",
        "ControllerBusyTime", "PowerCycles", "PowerOnHours", "UnsafeShutdowns", "MediaErrors",
        "ErrorLogEntries")]


class _XQ_REASON(_Record):
    _fields_ = [
        ("Size", ctypes.c_uint32),
        ("Code", ctypes.c_int32),
        ("Level", ctypes.c_uint8),
        ("Slot", ctypes.c_uint8),
        ("Port", ctypes.c_uint8),
        ("HasFirmwareStatus", ctypes.c_uint8),
        ("FirmwareStatus", ctypes.c_uint8),
        ("Reserved", ctypes.c_uint8 * 3),
        ("SystemError", ctypes.c_int32),
        ("ProcessId", ctypes.c_uint32),
        ("Drive", ctypes.c_char * 256),
        ("Text", ctypes.c_char * 640),
    ]


RECORDS = (_DISK_PORT, _RAID_PORT_MEMBER, _RAID_PORT, _CONTROLLER, _FIRMWARE_INFO, _RAID_VOLUME, _SPARE_DISK,
           _SATA_SMART_ATTRIBUTE, _NVME_SMART_COUNTER, _NVME_SMART_INFO, _XQ_REASON)

# The sizes the header asserts; a binding that disagreed would hand the library short buffers.
_HEADER_SIZES = {_DISK_PORT: 230, _RAID_PORT_MEMBER: 18, _RAID_PORT: 186, _CONTROLLER: 2361,
                 _FIRMWARE_INFO: 81, _RAID_VOLUME: 106, _SPARE_DISK: 11, _SATA_SMART_ATTRIBUTE: 12,
                 _NVME_SMART_COUNTER: 16, _NVME_SMART_INFO: 240, _XQ_REASON: 920}
for _record, _size in _HEADER_SIZES.items():
    assert ctypes.sizeof(_record) == _size, (_record.__name__, ctypes.sizeof(_record), _size)

LogCallbackType = ctypes.CFUNCTYPE(None, ctypes.c_uint8, ctypes.c_char_p, ctypes.c_void_p)
ReasonCallbackType = ctypes.CFUNCTYPE(None, ctypes.POINTER(_XQ_REASON), ctypes.c_void_p)
"""The C type of the reason callback: ``void (*)(const _XQ_REASON *reason, void *context)``."""
"""The C type of the log callback: ``void (*)(uint8_t level, const char *message, void *context)``."""

# ---- Loading --------------------------------------------------------------------------------------


def _library_candidates() -> list:
    name = "XQRAIDAPI.dll" if sys.platform == "win32" else "libxqraidapi.so.0"
    candidates = []
    explicit = os.environ.get("XQRAIDAPI_LIBRARY")
    if explicit:
        return [explicit]
    try:
        from . import _location  # written by the install: where the library lies from here
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(__file__), _location.LIBRARY_DIR, name)))
    except ImportError:
        candidates.extend(_source_tree_builds(name))
    candidates.append(name)
    return candidates


def _source_tree_builds(name: str) -> list:
    """The library of a build in the source tree this module is part of (``build`` or a folder inside
    it), the newest first: so that ``PYTHONPATH=bindings/python`` works after a build as it is. A build
    with a sanitizer is left out, since its library cannot be loaded into a plain interpreter."""
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
    if not os.path.isfile(os.path.join(root, "include", "xqraidapi.h")):
        return []
    builds = os.path.join(root, "build")
    folders = [builds] + sorted(os.path.join(builds, entry) for entry in
                                (os.listdir(builds) if os.path.isdir(builds) else []))
    found = []
    for folder in folders:
        library = os.path.join(folder, name)
        try:
            with open(os.path.join(folder, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
                settings = cache.read()
        except OSError:
            continue
        if "XQ_SANITIZE:BOOL=ON" in settings or "XQ_THREAD_SANITIZE:BOOL=ON" in settings:
            continue
        if os.path.isfile(library):
            found.append(library)
    return sorted(found, key=os.path.getmtime, reverse=True)


def _load() -> ctypes.CDLL:
    errors = []
    for candidate in _library_candidates():
        if os.path.sep in candidate and not os.path.exists(candidate):
            errors.append("%s: no such file" % candidate)
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("the XQ RAID library cannot be loaded: " + "; ".join(errors))


_lib = _load()
LIBRARY_PATH: str = _lib._name
"""The file the library was loaded from, as it was named to the loader."""

g_UpgradePercentage = ctypes.c_uint8.in_dll(_lib, "g_UpgradePercentage")
"""The library's upgrade progress variable; read it with ``XQGetUpgradeFirmwarePercentage``."""
DbgString = (ctypes.c_char * 100).in_dll(_lib, "DbgString")
"""The library's exported diagnostic buffer of 100 characters, which the library never uses."""

# ---- Argument checks ------------------------------------------------------------------------------

_INTEGER_RANGES = {
    ctypes.c_uint8: (0, 0xFF), ctypes.c_uint16: (0, 0xFFFF), ctypes.c_uint32: (0, 0xFFFFFFFF),
    ctypes.c_int32: (-0x80000000, 0x7FFFFFFF), ctypes.c_int: (-0x80000000, 0x7FFFFFFF),
}
_C_NAMES = {ctypes.c_uint8: "uint8_t", ctypes.c_uint16: "uint16_t", ctypes.c_uint32: "uint32_t",
            ctypes.c_int32: "a 32-bit enumeration", ctypes.c_int: "int"}


def check_integer(function: str, name: str, value: Any, ctype: Any) -> int:
    """Returns value when it is an int (not a bool) that ctype holds; raises TypeError or ValueError."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s: %s must be an int, not %s" % (function, name, type(value).__name__))
    low, high = _INTEGER_RANGES[ctype]
    if not low <= value <= high:
        raise ValueError("%s: %s = %d is outside %s (%d to %d)" % (function, name, value, _C_NAMES[ctype], low, high))
    return value


def _records(function: str, name: str, value: Any, record: type, least: int, nullable: bool = False) -> Any:
    """Checks that value is a record of the given type (least == 1) or an array of at least `least`
    of them; None only where the function takes a null pointer."""
    if value is None:
        if nullable:
            return None
        raise TypeError("%s: %s must not be None" % (function, name))
    if isinstance(value, record):
        count = 1
    elif isinstance(value, ctypes.Array) and value._type_ is record:
        count = len(value)
    else:
        raise TypeError("%s: %s must be a %s or an array of them (%s * n), not %s"
                        % (function, name, record.__name__, record.__name__, type(value).__name__))
    if count < least:
        raise ValueError("%s: %s holds %d %s record%s; the function uses %d"
                         % (function, name, count, record.__name__, "" if count == 1 else "s", least))
    return value


def _bytes_in(function: str, name: str, value: Any) -> bytes:
    if isinstance(value, (bytearray, memoryview)):
        value = bytes(value)
    if not isinstance(value, bytes):
        raise TypeError("%s: %s must be bytes, not %s" % (function, name, type(value).__name__))
    return value


def _declare(name: str, restype: Any, argtypes: list) -> Any:
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


_P = ctypes.POINTER
_c = {
    "XQGetSDKVersion": _declare("XQGetSDKVersion", None, [ctypes.c_char_p]),
    "XQSetChipType": _declare("XQSetChipType", None, [_XQChipType]),
    "XQInitAPISettings": _declare("XQInitAPISettings", None, []),
    "XQSetCandidateDriveList": _declare("XQSetCandidateDriveList", ctypes.c_uint8,
                                        [_P(ctypes.c_char_p), ctypes.c_uint8]),
    "XQCopyController": _declare("XQCopyController", ctypes.c_void_p,
                                 [_P(_CONTROLLER), _P(_CONTROLLER), ctypes.c_uint8]),
    "XQCompareController": _declare("XQCompareController", ctypes.c_int,
                                    [_P(_CONTROLLER), _P(_CONTROLLER), ctypes.c_uint8]),
    "XQCompareDisk": _declare("XQCompareDisk", ctypes.c_int, [_P(_DISK_PORT), _P(_DISK_PORT), ctypes.c_uint8]),
    "XQCompareRaid": _declare("XQCompareRaid", ctypes.c_int, [_P(_RAID_PORT), _P(_RAID_PORT), ctypes.c_uint8]),
    "XQGetControllerList": _declare("XQGetControllerList", ctypes.c_int32, [_P(_CONTROLLER)]),
    "XQGetFirmwareInfo": _declare("XQGetFirmwareInfo", ctypes.c_uint8, [ctypes.c_uint8, _P(_FIRMWARE_INFO)]),
    "XQGetDiskPortInfo": _declare("XQGetDiskPortInfo", ctypes.c_uint8,
                                  [ctypes.c_uint8, ctypes.c_uint8, _P(_DISK_PORT)]),
    "XQGetRAIDPortInfo": _declare("XQGetRAIDPortInfo", ctypes.c_uint8,
                                  [ctypes.c_uint8, ctypes.c_uint8, _P(_RAID_PORT)]),
    "Level2CountSATA": _declare("Level2CountSATA", ctypes.c_uint16, [ctypes.c_uint8]),
    "Count2LevelSATA": _declare("Count2LevelSATA", ctypes.c_uint8, [ctypes.c_uint16]),
    "Level2CountNVMe": _declare("Level2CountNVMe", ctypes.c_uint32, [ctypes.c_uint8]),
    "Count2LevelNVMe": _declare("Count2LevelNVMe", ctypes.c_uint8, [ctypes.c_uint32]),
    "XQCreateRAID": _declare("XQCreateRAID", ctypes.c_uint8,
                             [ctypes.c_uint8, ctypes.c_uint8, _P(_RAID_VOLUME), _P(_CONTROLLER)]),
    "XQDeleteRAID": _declare("XQDeleteRAID", ctypes.c_uint8,
                             [ctypes.c_uint8, ctypes.c_uint8, _P(_RAID_VOLUME), _P(_CONTROLLER)]),
    "XQSetRebuildPriority": _declare("XQSetRebuildPriority", ctypes.c_uint8,
                                     [ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8]),
    "XQGetRebuildPercentage": _declare("XQGetRebuildPercentage", ctypes.c_uint8,
                                       [ctypes.c_uint8, ctypes.c_uint8, _P(ctypes.c_uint8)]),
    "XQAddSpareDisk": _declare("XQAddSpareDisk", ctypes.c_uint8,
                               [ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8, _P(_SPARE_DISK)]),
    "XQDeleteSpareDisk": _declare("XQDeleteSpareDisk", ctypes.c_uint8,
                                  [ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8, _P(_SPARE_DISK)]),
    "XQSetStandbyTimer": _declare("XQSetStandbyTimer", ctypes.c_uint8,
                                  [ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint32]),
    "XQGetSataSMARTInfo": _declare("XQGetSataSMARTInfo", ctypes.c_uint8,
                                   [ctypes.c_uint8, ctypes.c_uint8, _P(_SATA_SMART_ATTRIBUTE)]),
    "XQGetNVMeSMARTInfo": _declare("XQGetNVMeSMARTInfo", ctypes.c_uint8,
                                   [ctypes.c_uint8, ctypes.c_uint8, _P(_NVME_SMART_INFO)]),
    "XQIdentifyDisk": _declare("XQIdentifyDisk", ctypes.c_uint8,
                               [ctypes.c_uint8, _P(ctypes.c_uint8), ctypes.c_uint8, ctypes.c_bool]),
    "XQSetAlarmMute": _declare("XQSetAlarmMute", ctypes.c_uint8, [ctypes.c_uint8]),
    "XQUpgradeFirmware": _declare("XQUpgradeFirmware", ctypes.c_uint8,
                                  [ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_char_p]),
    "XQGetUpgradeFirmwarePercentage": _declare("XQGetUpgradeFirmwarePercentage", ctypes.c_uint8,
                                               [_P(ctypes.c_uint8)]),
    "XQSetLogCallback": _declare("XQSetLogCallback", None, [LogCallbackType, ctypes.c_void_p, ctypes.c_uint8]),
    "XQSetReasonCallback": _declare("XQSetReasonCallback", None, [ReasonCallbackType, ctypes.c_void_p]),
    "XQSetDriveWaitTime": _declare("XQSetDriveWaitTime", ctypes.c_uint8, [ctypes.c_uint32]),
    "XQRecoverProbedSectors": _declare("XQRecoverProbedSectors", ctypes.c_uint8,
                                       [_P(ctypes.c_uint32), _P(ctypes.c_uint32)]),
}

FUNCTIONS = tuple(_c)
"""The names of the library's exported functions, all of which this module offers."""

_u8, _u16, _u32 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32

# ---- Set-up and records ---------------------------------------------------------------------------


def XQGetSDKVersion() -> str:
    """The library's version text, such as ``"v0.0.0.32"`` (C: writes it into a 10-byte buffer)."""
    buffer = ctypes.create_string_buffer(VERSION_BYTES)
    _c["XQGetSDKVersion"](buffer)
    return buffer.value.decode("ascii", "replace")


def XQSetChipType(type: int) -> None:
    """Selects the chip family of the next discoveries (a ``CHIP_*`` value)."""
    _c["XQSetChipType"](check_integer("XQSetChipType", "type", type, _XQChipType))


def XQInitAPISettings() -> None:
    """Sets up the library's state; a later call forgets every discovered controller."""
    _c["XQInitAPISettings"]()


def _drive_name(function: str, name: Any) -> bytes:
    if isinstance(name, os.PathLike):
        name = os.fspath(name)
    if isinstance(name, str):
        name = os.fsencode(name)
    if not isinstance(name, bytes):
        raise TypeError("%s: a drive name must be str, bytes or a path, not %s" % (function, type(name).__name__))
    if not name or b"\0" in name or len(name) > MOST_DRIVE_NAME_BYTES:
        raise ValueError("%s: drive name %r: must be 1 to %d bytes without a zero byte"
                         % (function, name, MOST_DRIVE_NAME_BYTES))
    return name


def XQSetCandidateDriveList(names: Sequence[Union[str, bytes, "os.PathLike[str]"]]) -> int:
    """Narrows discovery to exactly these drive names (C: the array and its count). An empty sequence
    restores the platform's own candidates, every drive of the host: name the drives you mean."""
    if isinstance(names, (str, bytes)) or not isinstance(names, Sequence):
        raise TypeError("XQSetCandidateDriveList: names must be a list of drive names, not %s" % type(names).__name__)
    if len(names) > MOST_CANDIDATE_DRIVES:
        raise ValueError("XQSetCandidateDriveList: %d names, more than %d" % (len(names), MOST_CANDIDATE_DRIVES))
    encoded = [_drive_name("XQSetCandidateDriveList", name) for name in names]
    array = (ctypes.c_char_p * max(1, len(encoded)))(*encoded)
    return _c["XQSetCandidateDriveList"](array if encoded else None, len(encoded))


def XQCopyController(destination: Any, source: Any, count: int) -> Any:
    """Copies count controller records from source to destination; returns destination."""
    check_integer("XQCopyController", "count", count, _u8)
    _records("XQCopyController", "destination", destination, _CONTROLLER, count)
    _records("XQCopyController", "source", source, _CONTROLLER, count)
    _c["XQCopyController"](_as_pointer(destination, _CONTROLLER), _as_pointer(source, _CONTROLLER), count)
    return destination


def _as_pointer(value: Any, record: type) -> Any:
    return None if value is None else ctypes.cast(ctypes.byref(value), _P(record))


def _compare(name: str, record: type, first: Any, second: Any, count: int) -> int:
    check_integer(name, "count", count, _u8)
    _records(name, "first", first, record, count, nullable=True)
    _records(name, "second", second, record, count, nullable=True)
    return _c[name](_as_pointer(first, record), _as_pointer(second, record), count)


def XQCompareController(first: Any, second: Any, count: int) -> int:
    """Compares count controller records byte by byte, as memcmp does."""
    return _compare("XQCompareController", _CONTROLLER, first, second, count)


def XQCompareDisk(first: Any, second: Any, count: int) -> int:
    """Compares count disk port records byte by byte, as memcmp does."""
    return _compare("XQCompareDisk", _DISK_PORT, first, second, count)


def XQCompareRaid(first: Any, second: Any, count: int) -> int:
    """Compares count RAID port records byte by byte, as memcmp does."""
    return _compare("XQCompareRaid", _RAID_PORT, first, second, count)


# ---- Discovery and information --------------------------------------------------------------------


def XQGetControllerList(controllers: Any) -> int:
    """Discovers the controllers of the selected family into an array of eight ``_CONTROLLER``
    (``(_CONTROLLER * 8)()``); returns how many it found. Discovery writes to every candidate drive:
    call ``XQSetCandidateDriveList`` first."""
    _records("XQGetControllerList", "controllers", controllers, _CONTROLLER, CONTROLLER_SLOTS)
    return _c["XQGetControllerList"](_as_pointer(controllers, _CONTROLLER))


def XQGetFirmwareInfo(index: int, info: _FIRMWARE_INFO) -> int:
    """Reads a controller's firmware information into info."""
    check_integer("XQGetFirmwareInfo", "index", index, _u8)
    _records("XQGetFirmwareInfo", "info", info, _FIRMWARE_INFO, 1)
    return _c["XQGetFirmwareInfo"](index, _as_pointer(info, _FIRMWARE_INFO))


def XQGetDiskPortInfo(index: int, port: int, record: _DISK_PORT) -> int:
    """Reads one disk port of a controller into record."""
    check_integer("XQGetDiskPortInfo", "index", index, _u8)
    check_integer("XQGetDiskPortInfo", "port", port, _u8)
    _records("XQGetDiskPortInfo", "record", record, _DISK_PORT, 1)
    return _c["XQGetDiskPortInfo"](index, port, _as_pointer(record, _DISK_PORT))


def XQGetRAIDPortInfo(index: int, raidPort: int, record: _RAID_PORT) -> int:
    """Reads one RAID port of a controller into record."""
    check_integer("XQGetRAIDPortInfo", "index", index, _u8)
    check_integer("XQGetRAIDPortInfo", "raidPort", raidPort, _u8)
    _records("XQGetRAIDPortInfo", "record", record, _RAID_PORT, 1)
    return _c["XQGetRAIDPortInfo"](index, raidPort, _as_pointer(record, _RAID_PORT))


# ---- Rebuild priority levels ----------------------------------------------------------------------


def Level2CountSATA(level: int) -> int:
    """The SATA rebuild count of a rebuild priority level 1 to 5; 0 for any other level."""
    return _c["Level2CountSATA"](check_integer("Level2CountSATA", "level", level, _u8))


def Count2LevelSATA(count: int) -> int:
    """The rebuild priority level of a SATA rebuild count; 0 when none matches."""
    return _c["Count2LevelSATA"](check_integer("Count2LevelSATA", "count", count, _u16))


def Level2CountNVMe(level: int) -> int:
    """The NVMe rebuild count of a rebuild priority level 1 to 5; 0 for any other level."""
    return _c["Level2CountNVMe"](check_integer("Level2CountNVMe", "level", level, _u8))


def Count2LevelNVMe(count: int) -> int:
    """The rebuild priority level of an NVMe rebuild count; 0 when none matches."""
    return _c["Count2LevelNVMe"](check_integer("Count2LevelNVMe", "count", count, _u32))


# ---- RAID volumes, spare disks, rebuild and standby -----------------------------------------------


def _raid_request(name: str, index: int, count: int, volumes: Any, controller: _CONTROLLER) -> int:
    check_integer(name, "index", index, _u8)
    check_integer(name, "count", count, _u8)
    _records(name, "volumes", volumes, _RAID_VOLUME, count, nullable=count == 0)
    _records(name, "controller", controller, _CONTROLLER, 1)
    return _c[name](index, count, _as_pointer(volumes, _RAID_VOLUME), _as_pointer(controller, _CONTROLLER))


def XQCreateRAID(index: int, count: int, volumes: Any, controller: _CONTROLLER) -> int:
    """Creates count volumes (an array of ``_RAID_VOLUME``) on a controller, whose record from
    discovery is only read."""
    return _raid_request("XQCreateRAID", index, count, volumes, controller)


def XQDeleteRAID(index: int, count: int, volumes: Any, controller: _CONTROLLER) -> int:
    """Deletes the count volumes that the records describe."""
    return _raid_request("XQDeleteRAID", index, count, volumes, controller)


def XQSetRebuildPriority(index: int, raidPort: int, level: int) -> int:
    """Sets the rebuild priority level (1 to 5) of a RAID port."""
    for name, value in (("index", index), ("raidPort", raidPort), ("level", level)):
        check_integer("XQSetRebuildPriority", name, value, _u8)
    return _c["XQSetRebuildPriority"](index, raidPort, level)


def XQGetRebuildPercentage(index: int, raidPort: int, percentage: ctypes.c_uint8) -> int:
    """Reads the rebuild progress of a RAID port into percentage (a ``ctypes.c_uint8``)."""
    check_integer("XQGetRebuildPercentage", "index", index, _u8)
    check_integer("XQGetRebuildPercentage", "raidPort", raidPort, _u8)
    if not isinstance(percentage, ctypes.c_uint8):
        raise TypeError("XQGetRebuildPercentage: percentage must be a ctypes.c_uint8, not %s"
                        % type(percentage).__name__)
    return _c["XQGetRebuildPercentage"](index, raidPort, ctypes.byref(percentage))


def _spare_request(name: str, index: int, count: int, volumeNumber: int, spares: Any) -> int:
    check_integer(name, "index", index, _u8)
    check_integer(name, "count", count, _u8)
    check_integer(name, "volumeNumber", volumeNumber, _u8)
    _records(name, "spares", spares, _SPARE_DISK, count, nullable=count == 0)
    return _c[name](index, count, volumeNumber, _as_pointer(spares, _SPARE_DISK))


def XQAddSpareDisk(index: int, count: int, volumeNumber: int, spares: Any) -> int:
    """Adds count spare disks (an array of ``_SPARE_DISK``) to a volume."""
    return _spare_request("XQAddSpareDisk", index, count, volumeNumber, spares)


def XQDeleteSpareDisk(index: int, count: int, volumeNumber: int, spares: Any) -> int:
    """Removes count spare disks from a volume."""
    return _spare_request("XQDeleteSpareDisk", index, count, volumeNumber, spares)


def XQSetStandbyTimer(index: int, raidPort: int, timer: int) -> int:
    """Sets the standby timer of a RAID port, in the controller's unit."""
    check_integer("XQSetStandbyTimer", "index", index, _u8)
    check_integer("XQSetStandbyTimer", "raidPort", raidPort, _u8)
    check_integer("XQSetStandbyTimer", "timer", timer, _u32)
    return _c["XQSetStandbyTimer"](index, raidPort, timer)


# ---- Disk health, identification and alarm --------------------------------------------------------


def XQGetSataSMARTInfo(index: int, port: int, attributes: Any) -> int:
    """Reads the SMART attributes of a SATA disk into an array of thirty ``_SATA_SMART_ATTRIBUTE``."""
    check_integer("XQGetSataSMARTInfo", "index", index, _u8)
    check_integer("XQGetSataSMARTInfo", "port", port, _u8)
    _records("XQGetSataSMARTInfo", "attributes", attributes, _SATA_SMART_ATTRIBUTE, SMART_ATTRIBUTE_SLOTS)
    return _c["XQGetSataSMARTInfo"](index, port, _as_pointer(attributes, _SATA_SMART_ATTRIBUTE))


def XQGetNVMeSMARTInfo(index: int, port: int, info: _NVME_SMART_INFO) -> int:
    """Reads the SMART / health information log of an NVMe disk into info."""
    check_integer("XQGetNVMeSMARTInfo", "index", index, _u8)
    check_integer("XQGetNVMeSMARTInfo", "port", port, _u8)
    _records("XQGetNVMeSMARTInfo", "info", info, _NVME_SMART_INFO, 1)
    return _c["XQGetNVMeSMARTInfo"](index, port, _as_pointer(info, _NVME_SMART_INFO))


def XQIdentifyDisk(index: int, ports: Sequence[int], on: bool) -> int:
    """Lights the identify LEDs of the listed disk ports (on true), or puts the saved LED values
    back (on false; ports is then not used). C: the list and its count."""
    check_integer("XQIdentifyDisk", "index", index, _u8)
    if not isinstance(on, bool):
        raise TypeError("XQIdentifyDisk: on must be a bool, not %s" % type(on).__name__)
    if isinstance(ports, (str, bytes)) or not isinstance(ports, Sequence):
        raise TypeError("XQIdentifyDisk: ports must be a list of port numbers, not %s" % type(ports).__name__)
    check_integer("XQIdentifyDisk", "the number of ports", len(ports), _u8)
    values = [check_integer("XQIdentifyDisk", "port", port, _u8) for port in ports]
    array = (ctypes.c_uint8 * max(1, len(values)))(*values)
    return _c["XQIdentifyDisk"](index, array if values else None, len(values), on)


def XQSetAlarmMute(index: int) -> int:
    """Silences the alarm of a controller."""
    return _c["XQSetAlarmMute"](check_integer("XQSetAlarmMute", "index", index, _u8))


# ---- Firmware upgrade -----------------------------------------------------------------------------


def XQUpgradeFirmware(index: int, bankCount: int, image: bytes) -> int:
    """Writes a firmware image (C: its length and bytes) into bankCount flash banks of a controller
    and verifies it. Runs for a long time; read the progress from another thread with
    ``XQGetUpgradeFirmwarePercentage``."""
    check_integer("XQUpgradeFirmware", "index", index, _u8)
    check_integer("XQUpgradeFirmware", "bankCount", bankCount, _u8)
    image = _bytes_in("XQUpgradeFirmware", "image", image)
    check_integer("XQUpgradeFirmware", "the image's length", len(image), _u32)
    return _c["XQUpgradeFirmware"](index, bankCount, len(image), image)


def XQGetUpgradeFirmwarePercentage(percentage: ctypes.c_uint8) -> int:
    """Copies the upgrade progress (0 to 100) into percentage (a ``ctypes.c_uint8``)."""
    if not isinstance(percentage, ctypes.c_uint8):
        raise TypeError("XQGetUpgradeFirmwarePercentage: percentage must be a ctypes.c_uint8, not %s"
                        % type(percentage).__name__)
    return _c["XQGetUpgradeFirmwarePercentage"](ctypes.byref(percentage))


# ---- Diagnostics ----------------------------------------------------------------------------------

_callback_lock = threading.Lock()
_installed_callback: Optional[Any] = None  # the ctypes object the library calls; kept while installed


def _check_callback(function: str, callback: Any, context: Optional[int]) -> None:
    """A callback is callable or None; its context None or a pointer-sized unsigned int."""
    if context is not None and (isinstance(context, bool) or not isinstance(context, int)
                                or not 0 <= context < 1 << (8 * ctypes.sizeof(ctypes.c_void_p))):
        raise TypeError("%s: context must be None or a pointer-sized unsigned int" % function)
    if callback is not None and not callable(callback):
        raise TypeError("%s: callback must be callable or None, not %s" % (function, type(callback).__name__))


def XQSetLogCallback(callback: Optional[Callable[[int, bytes, Optional[int]], None]], context: Optional[int] = None,
                     maxLevel: int = XQ_LOG_ALL) -> None:
    """Sets the function that receives the library's reasons, ``callback(level, message, context)``
    with message as bytes; None turns the log off. The callback runs on the thread of the library
    call that reports, inside it: it must not call into the library. The ctypes object that wraps it
    is kept here until the next call replaces it, so that the library never calls freed code."""
    global _installed_callback
    check_integer("XQSetLogCallback", "maxLevel", maxLevel, _u8)
    _check_callback("XQSetLogCallback", callback, context)
    with _callback_lock:
        wrapped = LogCallbackType(callback) if callback is not None else LogCallbackType()
        _c["XQSetLogCallback"](wrapped, context, maxLevel)
        # Replaced only once the library holds the new one: until then it may still call the old.
        _installed_callback = wrapped if callback is not None else None


_installed_reason_callback: Optional[Any] = None


def XQSetReasonCallback(callback: Optional[Callable[[_XQ_REASON, Optional[int]], None]],
                        context: Optional[int] = None) -> None:
    """Sets the function that receives every skip and refusal as a record, ``callback(reason, context)``
    with reason an ``_XQ_REASON`` (a copy, valid after the call); None turns it off. Like the log
    callback it runs inside the library call that reports and must not call into the library; the
    ctypes object is kept until the next call replaces it."""
    global _installed_reason_callback
    _check_callback("XQSetReasonCallback", callback, context)

    def deliver(record: Any, given: Optional[int]) -> None:
        copy = _XQ_REASON()
        ctypes.memmove(ctypes.byref(copy), record, ctypes.sizeof(_XQ_REASON))
        callback(copy, given)

    with _callback_lock:
        wrapped = ReasonCallbackType(deliver) if callback is not None else ReasonCallbackType()
        _c["XQSetReasonCallback"](wrapped, context)
        _installed_reason_callback = wrapped if callback is not None else None


def XQSetDriveWaitTime(milliseconds: int) -> int:
    """Sets how long a call waits for a drive that another process holds (``XQ_WAIT_FOREVER``: no end)."""
    return _c["XQSetDriveWaitTime"](check_integer("XQSetDriveWaitTime", "milliseconds", milliseconds, _u32))


def XQRecoverProbedSectors(repaired: Optional[ctypes.c_uint32] = None,
                           leftAlone: Optional[ctypes.c_uint32] = None) -> int:
    """Puts back, from the recovery journal, every free sector of a candidate drive that a process which
    died during discovery left holding probe bytes; the counts go to repaired and leftAlone (each a
    ``ctypes.c_uint32``, or None)."""
    for name, value in (("repaired", repaired), ("leftAlone", leftAlone)):
        if value is not None and not isinstance(value, ctypes.c_uint32):
            raise TypeError("XQRecoverProbedSectors: %s must be a ctypes.c_uint32 or None, not %s"
                            % (name, type(value).__name__))
    return _c["XQRecoverProbedSectors"](ctypes.byref(repaired) if repaired is not None else None,
                                        ctypes.byref(leftAlone) if leftAlone is not None else None)
