"""What the library reports, as Python values: the enumerations of the header and of the controllers'
codes, and the disk ports, volumes, firmware information and SMART data as dataclasses, made from the
C records of :mod:`xqraidapi.capi`."""

from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass, field
from typing import Sequence, Tuple, Union

from . import capi

# ---- Enumerations ---------------------------------------------------------------------------------


class ChipType(enum.IntEnum):
    """A chip family, as ``_XQChipType`` of the header."""

    CHIP_SATA_A = capi.CHIP_SATA_A
    CHIP_SATA_B = capi.CHIP_SATA_B
    CHIP_SATA_C = capi.CHIP_SATA_C
    CHIP_NVME_A = capi.CHIP_NVME_A
    CHIP_UNSET = capi.CHIP_UNSET

    @property
    def family(self) -> str:
        """The family as controller names carry it: ``"sata-a"``."""
        return self.name[len("CHIP_"):].lower().replace("_", "-")


class InterfaceType(enum.IntEnum):
    """The host interface of a controller, as ``_XQInterfaceType`` of the header."""

    INTERFACE_NONE = capi.INTERFACE_NONE
    INTERFACE_SATA = capi.INTERFACE_SATA
    INTERFACE_NVME = capi.INTERFACE_NVME


ReasonCode = enum.IntEnum("ReasonCode", [(name, getattr(capi, name)) for name in capi.REASON_CODES], module=__name__)
ReasonCode.__doc__ = "The kind of a reason record, as ``_XQReasonCode`` of the header (``XQ_REASON_CANNOT_OPEN``, ...)."


class DiskState(enum.IntEnum):
    """The state code of a disk port (``PortState``), as ``_XQDiskState`` of the header."""

    EMPTY = capi.XQ_DISK_EMPTY
    FREE = capi.XQ_DISK_FREE
    MEMBER = capi.XQ_DISK_MEMBER
    SPARE = capi.XQ_DISK_SPARE
    FAILED = capi.XQ_DISK_FAILED


class VolumeState(enum.IntEnum):
    """The state of a RAID port: ``RAIDPortState & XQ_VOLUME_STATE_MASK``, as ``_XQVolumeState`` of the
    header."""

    NONE = capi.XQ_VOLUME_NONE
    NORMAL = capi.XQ_VOLUME_NORMAL
    DEGRADED = capi.XQ_VOLUME_DEGRADED
    REBUILDING = capi.XQ_VOLUME_REBUILDING
    FAILED = capi.XQ_VOLUME_FAILED


class MemberState(enum.IntEnum):
    """The state of a volume's member disk (byte 7 of its entry), as ``_XQMemberState`` of the header."""

    ONLINE = capi.XQ_MEMBER_ONLINE
    FAILED = capi.XQ_MEMBER_FAILED
    REBUILDING = capi.XQ_MEMBER_REBUILDING


class RaidLevel(enum.IntEnum):
    """The RAID levels the controllers build, by their codes. SPAN is the controller's level 4: the
    disks one after the other, without parity."""

    RAID0 = 0
    RAID1 = 1
    SPAN = 4
    RAID5 = 5


class Verdict(enum.Enum):
    """The overall verdict on a disk's health."""

    PASSED = "passed"
    AT_THRESHOLD = "attribute at threshold"
    FAILING = "failing"


def _known(kind: type, code: int) -> Union[enum.IntEnum, int]:
    """The enumeration member of a code, or the bare code when the enumeration has none."""
    try:
        return kind(code)
    except ValueError:
        return code


# ---- Disk ports, volumes, firmware and SMART data -------------------------------------------------


def _text(field_bytes: bytes) -> str:
    """A text field of a record: up to its first zero byte, trailing spaces dropped."""
    return field_bytes.split(b"\0", 1)[0].decode("latin-1").rstrip(" ")


def _sectors(high: int, low: int) -> int:
    return high * 65536 + low


@dataclass(frozen=True)
class DiskPort:
    """One disk port of a controller. A port without a disk (``present`` false) has empty texts and 0
    for its numbers, whatever its entry still carries."""

    port: int
    present: bool
    state: Union[DiskState, int]
    state_code: int
    model: str
    serial: str
    firmware_revision: str   # SATA only; "" on NVMe
    sector_size: int
    sectors: int
    bytes: int
    record: capi._DISK_PORT = field(repr=False, compare=False)

    @classmethod
    def _from(cls, record: capi._DISK_PORT, port: int, interface: int) -> "DiskPort":
        present = record.PortState != capi.XQ_DISK_EMPTY
        sectors = _sectors(record.CapacityHigh, record.CapacityLow) if present else 0
        return cls(port=port, present=present, state=_known(DiskState, record.PortState), state_code=record.PortState,
                   model=_text(record.ModelNumber) if present else "",
                   serial=_text(record.SerialNumber) if present else "",
                   firmware_revision=_text(record.FirmwareRevision)
                   if present and interface == InterfaceType.INTERFACE_SATA else "",
                   sector_size=record.SectorSize if present else 0, sectors=sectors,
                   bytes=sectors * record.SectorSize, record=_copy(record))


@dataclass(frozen=True)
class Member:
    """A member disk of a volume: its slot in the volume, its disk port, its state and its size in the
    controller's sectors."""

    slot: int
    port: int
    state: Union[MemberState, int]
    sectors: int
    bytes: int


# One unit of a SATA member's reported capacity.
_MEMBER_UNIT_BYTES = 32 << 20


@dataclass(frozen=True)
class Volume:
    """One RAID port of a controller; ``present`` is false for a port without a volume. Sizes are in
    the controller's sectors."""

    raid_port: int
    present: bool
    state: Union[VolumeState, int]
    state_code: int
    level: Union[RaidLevel, int]
    level_code: int
    mode: int
    model: str
    serial: str
    sectors: int
    bytes: int
    rebuilt_sectors: int
    rebuild_percent: int
    rebuild_priority: int
    standby_timer: int
    members: Tuple[Member, ...]
    record: capi._RAID_PORT = field(repr=False, compare=False)

    @classmethod
    def _from(cls, record: capi._RAID_PORT, raid_port: int, interface: int, sector_size: int) -> "Volume":
        sectors = _sectors(record.CapacityHigh, record.CapacityLow)
        rebuilt = _sectors(record.RebuildProgressHigh, record.RebuildProgressLow)
        members = []
        for slot, entry in enumerate(record.Member):
            if _sectors(entry.CapacityHigh, entry.CapacityLow) == 0:
                continue
            if interface == InterfaceType.INTERFACE_SATA and sector_size:
                member_sectors = entry.MemberCapacity32MiB * (_MEMBER_UNIT_BYTES // sector_size)
            else:
                member_sectors = _sectors(entry.CapacityHigh, entry.CapacityLow)
            members.append(Member(slot=slot, port=entry.MemberByte0, state=_known(MemberState, entry.MemberByte7),
                                  sectors=member_sectors, bytes=member_sectors * sector_size))
        return cls(raid_port=raid_port, present=(record.RAIDPortState & capi.XQ_VOLUME_PRESENT_MASK) != 0,
                   state=_known(VolumeState, record.RAIDPortState & capi.XQ_VOLUME_STATE_MASK),
                   state_code=record.RAIDPortState,
                   level=_known(RaidLevel, record.RAIDLevel), level_code=record.RAIDLevel, mode=record.RAIDMode,
                   model=_text(record.ModelNumber), serial=_text(record.SerialNumber), sectors=sectors,
                   bytes=sectors * sector_size, rebuilt_sectors=rebuilt,
                   rebuild_percent=min(100, rebuilt * 100 // sectors) if sectors else 0,
                   rebuild_priority=record.RebuildPriority, standby_timer=record.StandbyTimer,
                   members=tuple(members), record=_copy(record))


@dataclass(frozen=True)
class Firmware:
    """The firmware information of a controller."""

    chip_info: int
    chip_mode: int
    feature_flags: int
    easy_mode: bool
    chip_header: int
    chip_value: int
    chip_data: bytes

    @classmethod
    def _from(cls, info: capi._FIRMWARE_INFO) -> "Firmware":
        return cls(chip_info=info.ChipInfo, chip_mode=info.ChipMode, feature_flags=info.FeatureFlags,
                   easy_mode=bool(info.FeatureFlags & 0x1000), chip_header=info.ChipHeader,
                   chip_value=info.ChipValue, chip_data=bytes(info.ChipData))


_SMART_NAMES = {
    1: "Raw_Read_Error_Rate", 2: "Throughput_Performance", 3: "Spin_Up_Time", 4: "Start_Stop_Count",
    5: "Reallocated_Sector_Ct", 7: "Seek_Error_Rate", 8: "Seek_Time_Performance", 9: "Power_On_Hours",
    10: "Spin_Retry_Count", 11: "Calibration_Retry_Count", 12: "Power_Cycle_Count",
    170: "Available_Reservd_Space", 171: "Program_Fail_Count", 172: "Erase_Fail_Count",
    173: "Wear_Leveling_Count", 174: "Unexpect_Power_Loss_Ct", 177: "Wear_Leveling_Count",
    179: "Used_Rsvd_Blk_Cnt_Tot", 181: "Program_Fail_Cnt_Total", 182: "Erase_Fail_Count_Total",
    183: "Runtime_Bad_Block", 184: "End-to-End_Error", 187: "Reported_Uncorrect", 188: "Command_Timeout",
    189: "High_Fly_Writes", 190: "Airflow_Temperature_Cel", 191: "G-Sense_Error_Rate",
    192: "Power-Off_Retract_Count", 193: "Load_Cycle_Count", 194: "Temperature_Celsius",
    195: "Hardware_ECC_Recovered", 196: "Reallocated_Event_Count", 197: "Current_Pending_Sector",
    198: "Offline_Uncorrectable", 199: "UDMA_CRC_Error_Count", 200: "Multi_Zone_Error_Rate",
    230: "Head_Amplitude", 231: "SSD_Life_Left", 232: "Available_Reservd_Space", 233: "Media_Wearout_Indicator",
    240: "Head_Flying_Hours", 241: "Total_LBAs_Written", 242: "Total_LBAs_Read",
}


@dataclass(frozen=True)
class SataSmartAttribute:
    """One SMART attribute of a SATA disk. ``failing``: its value is at or below a threshold that is
    not 0."""

    id: int
    name: str
    flags: int
    value: int
    worst: int
    threshold: int
    raw: int
    failing: bool


@dataclass(frozen=True)
class SataSmart:
    """The SMART attributes of a SATA disk (the slots in use, in slot order) and the verdict: failing
    when a pre-failure attribute (flag bit 0) fails, at threshold when only an old-age one does."""

    port: int
    verdict: Verdict
    attributes: Tuple[SataSmartAttribute, ...]

    @classmethod
    def _from(cls, port: int, records: Sequence[capi._SATA_SMART_ATTRIBUTE]) -> "SataSmart":
        attributes = []
        verdict = Verdict.PASSED
        for a in records:
            if a.AttributeId == 0:
                continue
            failing = a.Threshold != 0 and a.Current <= a.Threshold
            if failing:
                verdict = Verdict.FAILING if a.StatusFlags & 1 or verdict == Verdict.FAILING else Verdict.AT_THRESHOLD
            attributes.append(SataSmartAttribute(id=a.AttributeId, name=_SMART_NAMES.get(a.AttributeId,
                                                                                           "Unknown_Attribute"),
                                                 flags=a.StatusFlags, value=a.Current, worst=a.Worst,
                                                 threshold=a.Threshold, raw=a.RawHigh << 32 | a.RawLow,
                                                 failing=failing))
        return cls(port=port, verdict=verdict, attributes=tuple(attributes))


_CRITICAL_WARNINGS = ("available_spare_below_threshold", "temperature_out_of_range", "reliability_degraded",
                      "media_read_only", "volatile_backup_failed", "persistent_memory_read_only")
# One data unit of the health log is 1000 blocks of 512 bytes.
_DATA_UNIT_BYTES = 512000


@dataclass(frozen=True)
class NvmeSmart:
    """The SMART / health log of an NVMe disk, with nvme-cli's names; counters are exact integers.
    The verdict: failing when a critical warning bit is set, at threshold when the disk has used its
    rated endurance."""

    port: int
    verdict: Verdict
    critical_warning: int
    critical_warnings: Tuple[str, ...]
    temperature_kelvin: int
    temperature_celsius: int
    available_spare: int
    available_spare_threshold: int
    percentage_used: int
    data_units_read: int
    data_units_read_bytes: int
    data_units_written: int
    data_units_written_bytes: int
    host_read_commands: int
    host_write_commands: int
    controller_busy_time: int
    power_cycles: int
    power_on_hours: int
    unsafe_shutdowns: int
    media_errors: int
    num_err_log_entries: int

    @classmethod
    def _from(cls, port: int, info: capi._NVME_SMART_INFO) -> "NvmeSmart":
        def value(counter: capi._NVME_SMART_COUNTER) -> int:
            return counter.High << 64 | counter.Low
        warning = value(info.CriticalWarning)
        names = [name for bit, name in enumerate(_CRITICAL_WARNINGS) if warning >> bit & 1]
        names += ["bit_%d" % bit for bit in range(len(_CRITICAL_WARNINGS), 8) if warning >> bit & 1]
        verdict = (Verdict.FAILING if warning else
                   Verdict.AT_THRESHOLD if value(info.PercentageUsed) >= 100 else Verdict.PASSED)
        kelvin = value(info.CompositeTemperature)
        return cls(port=port, verdict=verdict, critical_warning=warning, critical_warnings=tuple(names),
                   temperature_kelvin=kelvin, temperature_celsius=kelvin - 273,
                   available_spare=value(info.AvailableSpare),
                   available_spare_threshold=value(info.AvailableSpareThreshold),
                   percentage_used=value(info.PercentageUsed),
                   data_units_read=value(info.DataUnitsRead),
                   data_units_read_bytes=value(info.DataUnitsRead) * _DATA_UNIT_BYTES,
                   data_units_written=value(info.DataUnitsWritten),
                   data_units_written_bytes=value(info.DataUnitsWritten) * _DATA_UNIT_BYTES,
                   host_read_commands=value(info.HostReadCommands), host_write_commands=value(info.HostWriteCommands),
                   controller_busy_time=value(info.ControllerBusyTime), power_cycles=value(info.PowerCycles),
                   power_on_hours=value(info.PowerOnHours), unsafe_shutdowns=value(info.UnsafeShutdowns),
                   media_errors=value(info.MediaErrors), num_err_log_entries=value(info.ErrorLogEntries))


def _copy(record: ctypes.Structure) -> ctypes.Structure:
    copy = type(record)()
    ctypes.memmove(ctypes.byref(copy), ctypes.byref(record), ctypes.sizeof(record))
    return copy
