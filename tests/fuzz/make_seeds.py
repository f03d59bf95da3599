#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/TARGET/), small inputs that reach the
interesting paths at once: ordinary partition tables, every operation on both controllers, valid
firmware images, machine descriptions and saved state, and the tool's command lines. Run it again after
an input format changes; the files are kept in the repository.

Usage: make_seeds.py XQRAID_SIM   (the xqraid-sim program, for its firmware images)"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def put(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# ---- free_sector: flags, sector count, LBA 0, primary header, backup header, entries ----------------
def gpt_seed(sector_size, sectors, partitions, entry_count=128, entry_size=128, backup=True):
    mbr = bytearray(512)
    mbr[446 + 4] = 0xEE
    mbr[446 + 8] = 1
    mbr[510:512] = b"\x55\xaa"
    array_sectors = (entry_count * entry_size + sector_size - 1) // sector_size
    entries = bytearray(entry_count * entry_size)
    for i, (first, last) in enumerate(partitions):
        e = i * entry_size
        entries[e:e + 16] = bytes([0xA2, 0xA0, 0xD0, 0xEB] + [0x11] * 12)
        entries[e + 16:e + 32] = bytes([i + 1] * 16)
        struct.pack_into("<QQ", entries, e + 32, first, last)

    def header(current, alternate, entry_lba):
        h = bytearray(96)
        h[0:8] = b"EFI PART"
        struct.pack_into("<IIII", h, 8, 0x00010000, 92, 0, 0)
        struct.pack_into("<QQQQ", h, 24, current, alternate, 2 + array_sectors, sectors - 2 - array_sectors)
        struct.pack_into("<QIII", h, 72, entry_lba, entry_count, entry_size, zlib.crc32(entries))
        struct.pack_into("<I", h, 16, zlib.crc32(bytes(h[:92])))
        return bytes(h)

    flags = (1 if sector_size == 4096 else 0) | (0 if backup else 2)
    return (bytes([flags]) + struct.pack("<I", sectors - 2) + bytes(mbr) + header(1, sectors - 1, 2) +
            header(sectors - 1, 1, sectors - 1 - array_sectors) + bytes(entries[:max(len(partitions), 1) * entry_size]))


for size in (512, 4096):
    k = 4096 // size
    put("free_sector", f"gpt-{size}", gpt_seed(size, 1 << 20, [(2048 // k, (1 << 20) - 4096 // k)]))
    put("free_sector", f"gpt-gaps-{size}", gpt_seed(size, 1 << 16, [(40, 99), (120, 4000), (4000, 8000)]))
    put("free_sector", f"gpt-full-{size}", gpt_seed(size, 1 << 12, [(34, (1 << 12) - 34)], backup=False))
    put("free_sector", f"gpt-small-array-{size}", gpt_seed(size, 1 << 14, [(64, 1000)], entry_count=4))
mbr = bytearray(512)
mbr[446 + 4] = 0x83
mbr[510:512] = b"\x55\xaa"
put("free_sector", "mbr", b"\x00" + struct.pack("<I", 1 << 20) + bytes(mbr))
put("free_sector", "reserved-mark", b"\x00" + struct.pack("<I", 1 << 20) + b"\x45\x51\x02\x00")

# ---- responses: operation, parameter, controller; no change to the answers, or one status ------------
for op in range(15):
    for nvme in (0, 1):
        put("responses", f"op{op:02d}-{'nvme' if nvme else 'sata'}", bytes([op, 1, nvme]))
put("responses", "discovery-busy", bytes([0, 0, 0, 7, 0]))
put("responses", "port-refused", bytes([2, 0, 0, 4, 0]))
# Several answers in turn, each with one byte changed, so that mutations reach past the first answer.
for op, nvme in ((2, 0), (3, 1), (5, 0), (6, 1), (14, 0)):
    put("responses", f"op{op:02d}-changes-{'nvme' if nvme else 'sata'}",
        bytes([op, 2, nvme]) + b"".join(bytes([0, 1, k, 0, 0xFF]) for k in range(8)))

# ---- image_header: flags, then a valid image of each controller -----------------------------------
sim = sys.argv[1]
with tempfile.TemporaryDirectory() as tmp:
    for nvme, drive in ((0, "sim0"), (1, "sim1")):
        out = os.path.join(tmp, drive)
        subprocess.run([sim, "make-image", "--size", "512", "--output", out, "--drive", drive], check=True,
                       stdout=subprocess.DEVNULL)
        image = open(out, "rb").read()
        put("image_header", f"valid-{drive}", bytes([nvme]) + image)
        put("image_header", f"valid-{drive}-two-banks", bytes([nvme | 2]) + image)
        put("image_header", f"header-only-{drive}", bytes([nvme]) + image[:96])
put("image_header", "short", b"\x00" + bytes(95))

# ---- machine_reader: descriptions, and a saved state with its content file --------------------------
put("machine_reader", "degraded.json", open(os.path.join(here, "..", "..", "examples", "degraded.json")).read())
put("machine_reader", "small.json", json.dumps({"drives": [
    {"name": "d0", "sectors": 4096, "table": "gpt"},
    {"name": "c0", "sectors": 8192, "controller": {"chip": "CHIP_NVME_A", "disks": [
        {"port": 0, "model": "M", "serial": "S", "sectors": 1000000}]}}]}))
sectors = b"XQSECTS1" + struct.pack("<IIQ", 512, 0, 1) + struct.pack("<Q", 7) + bytes([0x5A]) * 512
put("machine_reader", "state-with-content", json.dumps({"drives": [
    {"name": "d0", "sectors": 64, "content": "c"}]}).encode() + b"\x00" + sectors)
put("machine_reader", "flash-bank", json.dumps({"drives": [
    {"name": "c0", "sectors": 64, "controller": {"chip": "CHIP_SATA_A",
                                                 "flash": {"bankSize": 4096, "content": ["c", ""]}}}]}).encode() +
    b"\x00" + bytes([0xFF]) * 4096)

# ---- arguments: command lines, words separated by NUL -------------------------------------------
for line in (["--simulate", "list"], ["--simulate", "--json", "show", "sata-a:0"],
             ["monitor", "--interval", "0.5", "--count", "3", "--simulate"],
             ["--simulate", "rebuild", "progress", "nvme-a:0", "1", "--watch", "--interval", "nan"],
             ["--drive", "/dev/null", "create", "sata-a:0", "--level", "raid1", "--disks", "0,1"],
             ["upgrade", "sata-a:0", "image.bin", "--banks", "2"], ["--simulate=m.json", "smart", "sata-a:0", "1"],
             ["spare", "--help"], ["--version"], ["bogus"]):
    put("arguments", "-".join(w.strip("-") for w in line[:3]).replace("/", "_").replace("=", "_").replace(":", "_") or "empty",
        "\0".join(line))

# ---- desired_file: apply's FILE, JSON or YAML, in the tool's form and in Ironic's ----------------------
for name in ("desired.yaml", "target_raid_config.json"):
    put("desired_file", name, open(os.path.join(here, "..", "..", "examples", name)).read())
put("desired_file", "every-field.json", json.dumps({"controllers": [
    {"controller": {"family": "sata-a", "controller_number": 1}, "volumes": [
        {"name": "v", "level": "raid5", "members": [0, "S1", {"port": 2, "serial": "S2"}], "size": "1.5 TiB",
         "mode": 0, "spares": [3], "rebuild_priority": 3, "standby_timer": 10}]},
    {"controller": {"drive": "/dev/sdb"}}]}))
put("desired_file", "refused.yaml", "controllers:\n  - controller: sata-a:0\n    volumes:\n      - {level: raid6, members: [0, 0], colour: red}\n")
put("desired_file", "ironic-every-field.json", json.dumps({"logical_disks": [
    {"size_gb": 10, "raid_level": "1+0", "controller": "nvme-a/2", "physical_disks": ["0", 1], "volume_name": "r",
     "is_root_volume": False, "share_physical_disks": True, "disk_type": "ssd", "interface_type": "nvme",
     "number_of_physical_disks": 3}]}))
put("desired_file", "anchors.yaml", "a: &x {level: raid0, members: [0, 1]}\ncontrollers: [{controller: sata-a/1, volumes: [*x, *x]}]\n")
