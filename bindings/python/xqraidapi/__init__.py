"""Manage XQ SATA and NVMe RAID controllers from Python, through the XQ RAID management library.

Discovery writes to every drive it probes, so it always takes the drives to probe::

    import xqraidapi

    for controller in xqraidapi.discover("CHIP_SATA_A", drives=["/dev/sdb"]):
        print(controller.name, controller.drive)
        for disk in controller.disks:
            if disk.present:
                print("  disk port", disk.port, disk.state.name, disk.model, disk.sectors)
        for volume in controller.volumes:
            print("  RAID port", volume.raid_port, volume.level.name, volume.state.name)
        new = controller.create_volume("raid1", ports=[2, 3], name="mirror")

A :class:`Controller` holds what discovery read (its disk ports and volumes as dataclasses) and has a
method for every operation of the library; :meth:`Controller.refresh` reads the ports again. An
operation that the library or the controller refuses raises :class:`XQError`, whose ``reasons`` are
the lines the library gave for it. A wrong type or a value out of range raises ``TypeError`` or
``ValueError`` before the library is called. The library runs one call at a time; these functions may
be called from any thread.

The C API itself, one function and record for each of the header's, is :mod:`xqraidapi.capi`. The
library's messages also go to the :mod:`logging` logger ``"xqraidapi"``.
"""

from __future__ import annotations

import ctypes
import logging
import os
import threading
import time
from typing import Callable, Iterator, List, Optional, Sequence, Tuple, Union

from . import capi
from .records import (ReasonCode, ChipType, DiskPort, DiskState, Firmware, InterfaceType, Member, MemberState, NvmeSmart,
                      RaidLevel, SataSmart, SataSmartAttribute, Verdict, Volume, VolumeState, _copy, _sectors,
                      _text)

__all__ = [
    "ChipType", "InterfaceType", "ReasonCode", "DiskState", "VolumeState", "MemberState", "RaidLevel", "Verdict",
    "DiskPort", "Member", "Volume", "Firmware", "SataSmartAttribute", "SataSmart", "NvmeSmart",
    "Controller", "XQError", "STATUS_MEANINGS", "discover", "version", "set_drive_wait_time", "recover_probed_sectors",
    "rebuild_count", "rebuild_level",
    "capi",
]

logger = logging.getLogger("xqraidapi")
logger.addHandler(logging.NullHandler())

# ---- Errors ---------------------------------------------------------------------------------------


# What a controller means by the status it refuses a command with, as the xqraid tool says it.
STATUS_MEANINGS = {
    0x01: "the controller does not know the command",
    0x02: "a command of the other interface (SATA or NVMe)",
    0x03: "a port or RAID port number out of range",
    0x04: "the controller refused the command",
    0x05: "the request holds values the command does not take",
    0x06: "no disk on the port",
    0x08: "a disk port without a disk, or whose disk cannot serve so (not free, not a spare of that volume)",
    0x09: "a level the controller lacks, or one the member disks cannot carry",
    0x0A: "no such volume",
    0x0B: "no free RAID port, or more capacity than the members hold",
}
_STATUS_MARK = "refused with status 0x"


def _status_of(reason: str) -> Optional[int]:
    at = reason.find(_STATUS_MARK)
    if at < 0:
        return None
    digits = reason[at + len(_STATUS_MARK):at + len(_STATUS_MARK) + 2]
    try:
        return int(digits, 16)
    except ValueError:
        return None


def _in_words(reason: str) -> str:
    status = _status_of(reason)
    meaning = STATUS_MEANINGS.get(status) if status is not None else None
    return "%s (%s)" % (reason, meaning) if meaning else reason


class XQError(Exception):
    """An operation that the library or the controller refused.

    ``operation`` says what failed (``"create raid1 volume on sata-a:0"``), ``reasons`` holds the
    library's reason lines for it (errors and warnings, else every line it gave), a controller's
    refusal followed by what its status means, ``status`` that status (``None`` when no controller
    refused), and ``messages`` every line the library gave during the call as (level, text), as it gave
    them. No text of it carries a password."""

    def __init__(self, operation: str, reasons: Sequence[str], messages: Sequence[Tuple[int, str]] = ()):
        self.operation = operation
        self.status: Optional[int] = next((s for s in map(_status_of, reasons) if s is not None), None)
        self.reasons: List[str] = [_in_words(reason) for reason in reasons]
        self.messages: List[Tuple[int, str]] = list(messages)
        super().__init__("%s: failed: %s" % (operation, "; ".join(self.reasons) or "the library gave no reason"))


# ---- The library's messages -----------------------------------------------------------------------

_LOG_LEVELS = {capi.XQ_LOG_ERROR: logging.ERROR, capi.XQ_LOG_WARNING: logging.WARNING,
               capi.XQ_LOG_INFORMATION: logging.INFO, capi.XQ_LOG_DEBUG: logging.DEBUG}
_calls = threading.local()      # the messages of the call running on this thread
_session = threading.RLock()    # one discovery or operation of this layer at a time


def _on_message(level: int, message: Optional[bytes], _context: Optional[int]) -> None:
    text = (message or b"").decode("utf-8", "replace")
    logger.log(_LOG_LEVELS.get(level, logging.DEBUG), "%s", text)
    lines = getattr(_calls, "lines", None)
    if lines is not None:
        lines.append((level, text))


_installed: Optional[object] = None  # the ctypes callback this layer installed


def _ensure_log() -> None:
    # Installed again when the C API layer was given another callback meanwhile.
    global _installed
    if _installed is None or capi._installed_callback is not _installed:
        capi.XQSetLogCallback(_on_message, None, capi.XQ_LOG_INFORMATION)
        _installed = capi._installed_callback


class _Collect:
    """Collects the library's messages on this thread for the duration of a call."""

    def __enter__(self) -> "_Collect":
        self.outer = getattr(_calls, "lines", None)
        self.lines: List[Tuple[int, str]] = []
        _calls.lines = self.lines
        return self

    def __exit__(self, *_exc: object) -> None:
        _calls.lines = self.outer

    def error(self, operation: str) -> XQError:
        reasons = [text for level, text in self.lines if level <= capi.XQ_LOG_WARNING]
        return XQError(operation, reasons or [text for _, text in self.lines], self.lines)


def _check(operation: str, call: Callable[..., int], *args: object) -> None:
    """Runs one library call that returns 1 for success; raises XQError with its reasons on 0."""
    with _Collect() as collected:
        result = call(*args)
    if result != 1:
        raise collected.error(operation)


# ---- Argument checks ------------------------------------------------------------------------------


def _integer(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("%s = %d: must be %d to %d" % (name, value, low, high))
    return int(value)


def _ports(name: str, values: object, most_count: int, most_port: int) -> List[int]:
    if isinstance(values, int) and not isinstance(values, bool):
        values = [values]
    if isinstance(values, (str, bytes)) or not isinstance(values, Sequence):
        raise TypeError("%s must be a list of port numbers, not %s" % (name, type(values).__name__))
    ports = [_integer("%s[%d]" % (name, k), value, 0, most_port) for k, value in enumerate(values)]
    if not 1 <= len(ports) <= most_count:
        raise ValueError("%s: %d ports; 1 to %d are taken" % (name, len(ports), most_count))
    if len(set(ports)) != len(ports):
        raise ValueError("%s %s: a port named twice" % (name, ports))
    return ports


def _chip(chip: Union[ChipType, str, int]) -> ChipType:
    if isinstance(chip, str):
        for member in ChipType:
            if chip in (member.name, member.family):
                break
        else:
            raise ValueError("chip %r: not a chip family (%s)" % (chip, ", ".join(m.name for m in ChipType
                                                                                if m != ChipType.CHIP_UNSET)))
        chip = member
    elif isinstance(chip, bool) or not isinstance(chip, int):
        raise TypeError("chip must be a ChipType or its name, such as 'CHIP_SATA_A', not %s" % type(chip).__name__)
    else:
        try:
            chip = ChipType(chip)
        except ValueError:
            raise ValueError("chip %d: not a chip family" % chip) from None
    if chip == ChipType.CHIP_UNSET:
        raise ValueError("chip CHIP_UNSET: discovery needs a chip family")
    return chip


def _level(level: Union[RaidLevel, str, int]) -> RaidLevel:
    if isinstance(level, str):
        try:
            return RaidLevel[level.upper()]
        except KeyError:
            raise ValueError("level %r: not a level the controllers build (raid0, raid1, span, raid5)"
                             % level) from None
    if isinstance(level, bool) or not isinstance(level, int):
        raise TypeError("level must be a RaidLevel or its name, such as 'raid1', not %s" % type(level).__name__)
    if level not in set(RaidLevel):
        raise ValueError("level %d: not a level the controllers build (codes 0, 1, 4 for a span, 5)" % level)
    return RaidLevel(level)


def _drives(drives: object) -> List[Union[str, bytes]]:
    if isinstance(drives, (str, bytes, os.PathLike)) or not isinstance(drives, Sequence):
        raise TypeError("drives must be a list of drive names, not %s" % type(drives).__name__)
    if not drives:
        # Without names the library would probe every drive of the host.
        raise ValueError("drives: name at least one drive; discovery writes to every drive it probes")
    if len(drives) > capi.MOST_CANDIDATE_DRIVES:
        raise ValueError("drives: %d names, more than %d" % (len(drives), capi.MOST_CANDIDATE_DRIVES))
    for name in drives:
        capi._drive_name("drives", name)
    return [os.fspath(name) for name in drives]


# ---- Discovery ------------------------------------------------------------------------------------

# What the library's controller table holds now: the family and the drives of the last discovery.
_current: Optional[Tuple[ChipType, Tuple[Union[str, bytes], ...]]] = None
_initialised = False


def _discover(chip: ChipType, drives: Sequence[Union[str, bytes]]) -> "capi.ctypes.Array":
    global _current, _initialised
    _ensure_log()
    if not _initialised:
        capi.XQInitAPISettings()
        _initialised = True
    if capi.XQSetCandidateDriveList(list(drives)) != 1:
        raise ValueError("drives: the library did not take the list")
    capi.XQSetChipType(int(chip))
    records = (capi._CONTROLLER * capi.CONTROLLER_SLOTS)()
    with _Collect():
        capi.XQGetControllerList(records)
    _current = (chip, tuple(drives))
    return records


def discover(chip: Union[ChipType, str], drives: Sequence[Union[str, bytes, "os.PathLike[str]"]]) -> List["Controller"]:
    """Discovers the controllers of one chip family behind exactly the named drives.

    ``chip`` is a :class:`ChipType` or its name (``"CHIP_SATA_A"``); ``drives`` the drive names to
    probe (``["/dev/sdb"]``; a disk image or a file served by ``xqraid-sim serve`` works too). Discovery
    writes to every drive it probes and puts back what it found on those that are no controller.
    Each discovery replaces the one before; a controller found by an earlier discovery of another
    family or other drives is discovered again, with its own family and drives, when it is used.
    Returns the controllers found, by controller index; none is no error."""
    family = _chip(chip)
    names = _drives(drives)
    with _session:
        records = _discover(family, names)
        return [Controller(family, index, records[index], tuple(names))
                for index in range(capi.CONTROLLER_SLOTS) if records[index].UsedFlag == 1]


# ---- Controllers ----------------------------------------------------------------------------------


class Controller:
    """A controller found by :func:`discover`, named as the ``xqraid`` tool names it (``sata-a:0``).

    ``disks`` (all five disk ports) and ``volumes`` (the RAID ports that hold a volume) are as the
    last discovery or :meth:`refresh` read them; :meth:`disk`, :meth:`volume` and :meth:`firmware`
    ask the controller anew. The super-user password is never shown, only ``password_set``.
    Controllers are made by :func:`discover`, not by hand."""

    def __init__(self, chip: ChipType, index: int, record: capi._CONTROLLER, drives: Tuple[Union[str, bytes], ...]):
        self.chip: ChipType = chip
        self.index: int = index
        self._drives = drives
        self._set(record)

    def _set(self, record: capi._CONTROLLER) -> None:
        self._record = _copy(record)
        self.interface = InterfaceType(record.InterfaceType) if record.InterfaceType in set(InterfaceType) \
            else record.InterfaceType
        self.drive: str = _text(record.DriveName)
        self.chip_id: int = record.ChipID
        self.controller_number: int = record.ControllerNumber
        self.sector_size: int = record.SectorSize
        self.password_set: bool = any(record.SuperUserPassword)
        self.aes_power_on: bool = record.AESPowerOnState != 0
        self.disks: Tuple[DiskPort, ...] = tuple(
            DiskPort._from(record.DiskPort[p], p, record.InterfaceType) for p in range(capi.DISK_PORTS))
        ports = [Volume._from(record.RAIDPort[r], r, record.InterfaceType, record.SectorSize)
                 for r in range(capi.RAID_PORTS)]
        self.volumes: Tuple[Volume, ...] = tuple(v for v in ports if v.present)

    @property
    def name(self) -> str:
        """The controller's name: family and controller index, ``"sata-a:0"``."""
        return "%s:%d" % (self.chip.family, self.index)

    @property
    def nvme(self) -> bool:
        """Whether this is an NVMe controller."""
        return self.interface == InterfaceType.INTERFACE_NVME

    def __repr__(self) -> str:
        return "<Controller %s on %s, %s, %d disk(s), %d volume(s)>" % (
            self.name, self.drive, getattr(self.interface, "name", self.interface),
            sum(d.present for d in self.disks), len(self.volumes))

    # The library's controller table holds one family's discovery: a controller of another (or of
    # other drives) is discovered again first. It keeps its index, which the controller stores.
    def _ensure_current(self) -> None:
        if _current == (self.chip, self._drives):
            return
        records = _discover(self.chip, self._drives)
        found = records[self.index]
        if found.UsedFlag != 1 or _text(found.DriveName) != self.drive:
            raise XQError("discover %s again" % self.name, ["the controller is no longer at %s" % self.drive])

    def _run(self, operation: str, call: Callable[..., int], *args: object) -> None:
        with _session:
            _ensure_log()
            self._ensure_current()
            _check(operation, call, self.index, *args)

    def _raid_port(self, raid_port: object) -> int:
        return _integer("raid_port", raid_port, 0, capi.RAID_PORTS - 1)

    def _volume_named(self, raid_port: int) -> Volume:
        for volume in self.volumes:
            if volume.raid_port == raid_port:
                return volume
        raise ValueError("RAID port %d of %s: no volume (as last read; refresh() reads again)" % (raid_port, self.name))

    # ---- Reading ----

    def refresh(self) -> Controller:
        """Reads every disk port and RAID port of the controller again; returns the controller."""
        # Into cleared records: the library leaves the fields of the other interface as they were, and
        # sets IdentityFlag without ever clearing it.
        record = _copy(self._record)
        for port in range(capi.DISK_PORTS):
            fresh = capi._DISK_PORT()
            self._run("read disk port %d of %s" % (port, self.name), capi.XQGetDiskPortInfo, port, fresh)
            record.DiskPort[port] = fresh
        for raid_port in range(capi.RAID_PORTS):
            fresh = capi._RAID_PORT()
            self._run("read RAID port %d of %s" % (raid_port, self.name), capi.XQGetRAIDPortInfo, raid_port, fresh)
            record.RAIDPort[raid_port] = fresh
        self._set(record)
        return self

    def disk(self, port: int) -> DiskPort:
        """Reads one disk port (0 to 4) from the controller."""
        port = _integer("port", port, 0, capi.DISK_PORTS - 1)
        record = capi._DISK_PORT()
        self._run("read disk port %d of %s" % (port, self.name), capi.XQGetDiskPortInfo, port, record)
        return DiskPort._from(record, port, self._record.InterfaceType)

    def volume(self, raid_port: int) -> Volume:
        """Reads one RAID port (0 to 4) from the controller; ``present`` says whether it holds a volume."""
        raid_port = self._raid_port(raid_port)
        record = capi._RAID_PORT()
        self._run("read RAID port %d of %s" % (raid_port, self.name), capi.XQGetRAIDPortInfo, raid_port, record)
        return Volume._from(record, raid_port, self._record.InterfaceType, self.sector_size)

    def firmware(self) -> Firmware:
        """Reads the controller's firmware information."""
        info = capi._FIRMWARE_INFO()
        self._run("read the firmware information of %s" % self.name, capi.XQGetFirmwareInfo, info)
        return Firmware._from(info)

    # ---- Volumes and spares ----

    def create_volume(self, level: Union[RaidLevel, str], ports: Sequence[int], name: str = "",
                      mode: int = 0) -> Volume:
        """Creates a volume of the given level (``RaidLevel.RAID1`` or ``"raid1"``) from free disks, sized
        by the controller from its members; returns the new volume. ``name`` (SATA only) is up to 32
        characters of printable ASCII; ``mode`` 1 makes a volume in the controller's mode 1. The
        disks' states and the level's member count are the controller's to judge."""
        level = _level(level)
        ports = _ports("ports", ports, 2 if self.nvme else capi.MOST_VOLUMES, capi.DISK_PORTS - 1)
        mode = _integer("mode", mode, 0, 1)
        if not isinstance(name, str):
            raise TypeError("name must be a str, not %s" % type(name).__name__)
        if self.nvme and name:
            raise ValueError("name: an NVMe controller does not take volume names")
        if len(name) > 32 or any(not " " <= c <= "~" for c in name):
            raise ValueError("name %r: the controller keeps up to 32 characters of printable ASCII" % name)
        volume = capi._RAID_VOLUME()
        volume.RAIDLevel = level
        volume.RAIDMode = mode
        volume.MemberCount = len(ports)
        for k, port in enumerate(ports):
            disk = self._record.DiskPort[port]
            volume.MemberPort[k] = port
            volume.MemberCapacityHigh[k] = disk.CapacityHigh
            volume.MemberPortAux[k] = disk.SATAPortByte
        ctypes.memmove(volume.PageName, name.encode("ascii"), len(name))
        self._run("create %s volume on %s" % (level.name.lower(), self.name), capi.XQCreateRAID, 1, volume,
                  _copy(self._record))
        self.refresh()
        for made in self.volumes:
            if any(member.port == ports[0] for member in made.members):
                return made
        raise XQError("create %s volume on %s" % (level.name.lower(), self.name),
                      ["the controller took the request, but no volume holds disk port %d" % ports[0]])

    def delete_volumes(self, raid_ports: Union[int, Sequence[int]]) -> None:
        """Deletes the volumes on the given RAID ports (as last read), in one request."""
        raid_ports = _ports("raid_ports", raid_ports, capi.MOST_VOLUMES, capi.RAID_PORTS - 1)
        volumes = (capi._RAID_VOLUME * len(raid_ports))()
        for request, raid_port in zip(volumes, raid_ports):
            port = self._volume_named(raid_port).record
            request.RAIDLevel = port.RAIDLevel
            request.RAIDMode = port.RAIDMode
            for entry in port.Member:
                if _sectors(entry.CapacityHigh, entry.CapacityLow) == 0:
                    continue
                k = request.MemberCount
                request.MemberCount += 1
                request.MemberPort[k] = entry.MemberByte0
                request.MemberCapacityHigh[k] = entry.CapacityHigh
                request.MemberPortAux[k] = entry.MemberByte4
                request.MemberValue[k] = entry.MemberValue
        self._run("delete RAID port %s of %s" % (",".join(map(str, raid_ports)), self.name), capi.XQDeleteRAID,
                  len(raid_ports), volumes, _copy(self._record))
        self.refresh()

    def delete_volume(self, raid_port: int) -> None:
        """Deletes the volume on one RAID port."""
        self.delete_volumes([self._raid_port(raid_port)])

    def _spares(self, add: bool, ports: Sequence[int], volume: int) -> None:
        ports = _ports("ports", ports, capi.DISK_PORTS, capi.DISK_PORTS - 1)
        volume = self._raid_port(volume)
        spares = (capi._SPARE_DISK * len(ports))()
        for spare, port in zip(spares, ports):
            disk = self._record.DiskPort[port]
            spare.Port = port
            spare.PortAux = disk.SATAPortByte
            spare.CapacityHigh = disk.CapacityHigh
        self._run("%s spare disk port %s %s volume %d of %s" % ("add" if add else "delete", ",".join(map(str, ports)),
                                                                 "to" if add else "from", volume, self.name),
                  capi.XQAddSpareDisk if add else capi.XQDeleteSpareDisk, len(ports), volume, spares)
        self.refresh()

    def add_spares(self, ports: Sequence[int], volume: int) -> None:
        """Makes free disks spares of the volume on RAID port ``volume``; a spare joins a degraded
        volume at once."""
        self._spares(True, ports, volume)

    def delete_spares(self, ports: Sequence[int], volume: int) -> None:
        """Takes spare disks from the volume on RAID port ``volume``."""
        self._spares(False, ports, volume)

    # ---- Rebuild and standby ----

    def set_rebuild_priority(self, raid_port: int, level: int) -> None:
        """Sets a volume's rebuild priority level, 1 (slowest) to 5 (fastest)."""
        raid_port = self._raid_port(raid_port)
        level = _integer("level", level, 1, 5)
        self._run("rebuild priority of RAID port %d of %s" % (raid_port, self.name), capi.XQSetRebuildPriority,
                  raid_port, level)

    def rebuild_percentage(self, raid_port: int) -> int:
        """How far the rebuild of a volume has come, 0 to 100 (what a rebuild reached, also when none
        is under way: see the volume's state)."""
        raid_port = self._raid_port(raid_port)
        percentage = ctypes.c_uint8()
        self._run("rebuild progress of RAID port %d of %s" % (raid_port, self.name), capi.XQGetRebuildPercentage,
                  raid_port, percentage)
        return percentage.value

    def set_standby_timer(self, raid_port: int, value: int) -> None:
        """Sets a volume's standby timer: up to 65535 on SATA, up to 429496729 on NVMe (whose controller
        carries ten times the value in 32 bits)."""
        raid_port = self._raid_port(raid_port)
        value = _integer("value", value, 0, 0xFFFFFFFF // 10 if self.nvme else 0xFFFF)
        self._run("standby timer of RAID port %d of %s" % (raid_port, self.name), capi.XQSetStandbyTimer,
                  raid_port, value)

    # ---- Disk health, identification and alarm ----

    def smart(self, port: int) -> Union[SataSmart, NvmeSmart]:
        """Reads the health of the disk on a port: SATA SMART attributes or the NVMe health log."""
        port = _integer("port", port, 0, capi.DISK_PORTS - 1)
        what = "SMART data of disk port %d of %s" % (port, self.name)
        if self.nvme:
            info = capi._NVME_SMART_INFO()
            self._run(what, capi.XQGetNVMeSMARTInfo, port, info)
            return NvmeSmart._from(port, info)
        attributes = (capi._SATA_SMART_ATTRIBUTE * capi.SMART_ATTRIBUTE_SLOTS)()
        self._run(what, capi.XQGetSataSMARTInfo, port, attributes)
        return SataSmart._from(port, attributes)

    def identify(self, ports: Sequence[int]) -> None:
        """Lights the identify LEDs of disk ports (0 to 5) until :meth:`end_identify`."""
        ports = _ports("ports", ports, 6, 5)
        self._run("identify disk port %s of %s" % (",".join(map(str, ports)), self.name), capi.XQIdentifyDisk,
                  ports, True)

    def end_identify(self) -> None:
        """Puts back the LED values that the last :meth:`identify` saved (after the library's wait of
        3 seconds)."""
        self._run("end the identify of %s" % self.name, capi.XQIdentifyDisk, [], False)

    def mute_alarm(self) -> None:
        """Silences the controller's alarm."""
        self._run("mute the alarm of %s" % self.name, capi.XQSetAlarmMute)

    # ---- Firmware upgrade ----

    def upgrade_progress(self, image: bytes, banks: int = 1, interval: float = 0.05) -> Iterator[int]:
        """Upgrades the firmware with ``image`` on 1 or 2 flash banks, yielding the progress (0 to 100)
        each time it changes; raises :class:`XQError` at the end when the upgrade failed. The upgrade
        runs on a thread of its own and goes on to its end even when the iteration stops early."""
        if isinstance(image, (bytearray, memoryview)):
            image = bytes(image)
        if not isinstance(image, bytes):
            raise TypeError("image must be bytes, not %s" % type(image).__name__)
        if not 96 <= len(image) <= 0xFFFFFFFF:
            raise ValueError("image: %d bytes; an image has at least its 96-byte header" % len(image))
        banks = _integer("banks", banks, 1, 2)
        outcome: List[BaseException] = []

        def run() -> None:
            try:
                self._run("upgrade the firmware of %s" % self.name, capi.XQUpgradeFirmware, banks, image)
            except BaseException as error:  # handed to the iterating thread
                outcome.append(error)

        percentage = ctypes.c_uint8()

        def read() -> int:
            capi.XQGetUpgradeFirmwarePercentage(percentage)
            return percentage.value

        # The progress keeps the last upgrade's value until this one starts and sets it to 0: values
        # are shown from the first change on, and the final one in any case.
        before = read()
        worker = threading.Thread(target=run, name="xqraidapi upgrade of %s" % self.name, daemon=True)
        worker.start()
        shown: Optional[int] = None
        changed = False
        try:
            while worker.is_alive():
                value = read()
                changed = changed or value != before
                if changed and value != shown:
                    shown = value
                    yield value
                time.sleep(interval)
        finally:
            worker.join()
        if outcome:
            raise outcome[0]
        if read() != shown:
            yield percentage.value

    def upgrade(self, image: bytes, banks: int = 1, progress: Optional[Callable[[int], None]] = None) -> Firmware:
        """Upgrades the firmware with ``image`` on 1 or 2 flash banks and verifies it; calls
        ``progress(percent)`` on this thread as the progress changes. Returns the firmware information
        the controller reports afterwards."""
        for percent in self.upgrade_progress(image, banks):
            if progress is not None:
                progress(percent)
        return self.firmware()


# ---- The rest of the library ----------------------------------------------------------------------


def version() -> str:
    """The library's version text, such as ``"v0.0.0.32"``."""
    return capi.XQGetSDKVersion()


def set_drive_wait_time(seconds: Optional[float]) -> None:
    """How long a call waits for a drive that another process holds; None waits as long as it is held."""
    if seconds is None:
        capi.XQSetDriveWaitTime(capi.XQ_WAIT_FOREVER)
        return
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError("seconds must be a number or None, not %s" % type(seconds).__name__)
    milliseconds = round(seconds * 1000)
    _integer("seconds * 1000", milliseconds, 0, capi.XQ_WAIT_FOREVER - 1)
    capi.XQSetDriveWaitTime(milliseconds)


def recover_probed_sectors() -> Tuple[int, int]:
    """Puts back what a discovery that was killed left in the free sectors of the candidate drives (or,
    with none set, of the drives the journal names), from the recovery journal (every discovery does so
    first as well): the numbers of sectors put back and of journal entries left alone (kept aside
    because their sector was written since, or ignored as not believable). Raises XQError with the
    library's reasons when the journal cannot be read or a drive with entries cannot be repaired."""
    _ensure_log()
    repaired, left = ctypes.c_uint32(0), ctypes.c_uint32(0)
    with _session:
        _check("recover probed sectors", capi.XQRecoverProbedSectors, repaired, left)
    return repaired.value, left.value


def rebuild_count(level: int, interface: InterfaceType) -> int:
    """The rebuild count of a rebuild priority level (1 to 5) on a SATA or NVMe controller."""
    level = _integer("level", level, 1, 5)
    return capi.Level2CountNVMe(level) if interface == InterfaceType.INTERFACE_NVME else capi.Level2CountSATA(level)


def rebuild_level(count: int, interface: InterfaceType) -> int:
    """The rebuild priority level of a rebuild count on a SATA or NVMe controller; 0 when none matches."""
    if interface == InterfaceType.INTERFACE_NVME:
        return capi.Count2LevelNVMe(count)
    return capi.Count2LevelSATA(count)
