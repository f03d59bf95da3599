"""What the binding tests share: the build they test (XQ_BUILD_DIR), controllers that xqraid-sim serves
as files, and the xqraid tool whose --json output the bindings are held to.

Discovery is always narrowed to the served files. Every daemon started here is stopped, and its mount
taken down, when its tests end, also when they fail."""

from __future__ import annotations

import json
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
from typing import Dict, Iterator, List, Optional

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("XQ_BUILD_DIR", SOURCE / "build" / "dev")).resolve()
BIN = BUILD / "bin"

# The binding under test is the source tree's, over the build's library; every process of the tests
# (the tool and the C# program too) takes its drive locks in a folder of this run.
os.environ.setdefault("XQRAIDAPI_LIBRARY", str(BUILD / "libxqraidapi.so.0"))
_lock_dir = tempfile.mkdtemp(prefix="xqraid-binding-locks.")
os.environ["XQRAIDAPI_LOCK_DIR"] = _lock_dir
# Their probes' recovery journal too.
os.environ["XQRAIDAPI_JOURNAL_DIR"] = os.path.join(_lock_dir, "journal")
os.mkdir(os.environ["XQRAIDAPI_JOURNAL_DIR"], 0o700)
sys.path[:0] = [str(SOURCE / "bindings" / "python"), str(SOURCE / "tests" / "bindings")]

# A SATA controller whose super-user password is set, beside an NVMe controller.
SECRET = "s3cret"
SECRET_MACHINE = {"drives": [
    {"name": "sata", "sectors": 262144, "controller": {
        "chip": "CHIP_SATA_A", "controllerNumber": 5, "password": SECRET,
        "disks": [{"model": "XQSIM SSD", "serial": "P0", "sectors": 1953525168, "portState": 2},
                  {"port": 1, "model": "XQSIM SSD", "serial": "P1", "sectors": 1953525168, "portState": 2},
                  {"port": 2, "model": "XQSIM SSD", "serial": "P2", "sectors": 1953525168, "portState": 1}],
        "volumes": [{"model": "Mirror", "serial": "V1", "sectors": 1953497088, "state": 1, "level": 1,
                     "members": [{"byte0": 0, "sectors": 1953497088}, {"byte0": 1, "sectors": 1953497088}]}]}},
    {"name": "nvme", "sectors": 262144, "controller": {
        "chip": "CHIP_NVME_A", "controllerNumber": 6, "password": SECRET,
        "disks": [{"model": "XQSIM NVMe", "serial": "N0", "sectors": 1953525168, "portState": 1}]}},
]}


def pytest_sessionfinish(session: object, exitstatus: int) -> None:
    shutil.rmtree(_lock_dir, ignore_errors=True)


def _mounted(path: pathlib.Path) -> bool:
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        return any(line.split()[4] == str(path) for line in mounts)


class Served:
    """An xqraid-sim daemon serving a machine's drives as files in a folder of its own."""

    def __init__(self, folder: pathlib.Path, machine: Optional[dict]):
        self.mount = folder / "mnt"
        self.mount.mkdir()
        arguments = [str(BIN / "xqraid-sim"), "serve", str(self.mount), "--json"]
        if machine is not None:
            description = folder / "machine.json"
            description.write_text(json.dumps(machine))
            arguments += ["--machine", str(description)]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self.stop()
            raise RuntimeError("xqraid-sim served nothing: %s" % self.process.stderr.read())
        self.map: Dict[str, str] = json.loads(line)
        self.drives: List[str] = list(self.map.values())

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if _mounted(self.mount):
            subprocess.run(["fusermount3", "-u", "-z", str(self.mount)], check=False)

    def xqraid(self, *arguments: str, codes: tuple = (0,)) -> dict:
        """xqraid --json over exactly the served drives; a refusal without output (one of the codes
        allowed) as {"exit": CODE, "error": LINE}."""
        command = [str(BIN / "xqraid"), "--json"]
        for drive in self.drives:
            command += ["--drive", drive]
        done = subprocess.run(command + list(arguments), capture_output=True, text=True, timeout=120)
        assert done.returncode in codes, "xqraid %s: exit %d: %s" % (" ".join(arguments), done.returncode, done.stderr)
        if done.returncode != 0 and not done.stdout:
            return {"exit": done.returncode, "error": done.stderr}
        return json.loads(done.stdout)


def _serve(factory: pytest.TempPathFactory, machine: Optional[dict]) -> Iterator[Served]:
    if not os.path.exists("/dev/fuse"):
        if os.environ.get("CI") == "true":
            pytest.fail("/dev/fuse is missing, and CI must have it")
        pytest.skip("/dev/fuse is missing: xqraid-sim cannot serve drives")
    served = Served(factory.mktemp("served"), machine)
    try:
        yield served
    finally:
        served.stop()


@pytest.fixture(scope="session")
def machine(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Served]:
    """The simulator's built-in machine: sim0 (SATA, four disks and a mirror), sim1 (NVMe, two disks),
    sim2 (an ordinary disk)."""
    yield from _serve(tmp_path_factory, None)


@pytest.fixture(scope="session")
def secret_machine(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Served]:
    """Two controllers whose super-user password is SECRET."""
    yield from _serve(tmp_path_factory, SECRET_MACHINE)


@pytest.fixture(scope="session")
def image(tmp_path_factory: pytest.TempPathFactory) -> callable:
    """make_image(drive, version) -> the bytes of a firmware image for the built-in machine's controller."""
    folder = tmp_path_factory.mktemp("images")

    def make(drive: str, version: int) -> bytes:
        path = folder / ("%s-%x.fw" % (drive, version))
        subprocess.run([str(BIN / "xqraid-sim"), "make-image", "--drive", drive, "--size", "1000",
                        "--version", hex(version), "--output", str(path)], check=True, capture_output=True)
        return path.read_bytes()

    return make


@pytest.fixture(scope="session")
def csharp() -> callable:
    """csharp(*arguments) -> the JSON the C# check program prints (under Mono)."""
    program = BIN / "BindingCheck.exe"
    if not program.exists() or shutil.which("mono") is None:
        if os.environ.get("CI") == "true":
            pytest.fail("the C# check program or mono is missing, and CI must have them")
        pytest.skip("no C# check program (mono-mcs and mono-runtime build it)")

    def run(*arguments: str, raw: bool = False) -> object:
        done = subprocess.run(["mono", str(program)] + list(arguments), capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, "BindingCheck %s: exit %d: %s" % (arguments[0], done.returncode, done.stderr)
        return done.stdout if raw else json.loads(done.stdout)

    return run
