#!/usr/bin/python3
"""The Redfish tree of xqraid serve, as its clients and DMTF's schemas see it.

Runs with Debian's python3 (python3-jsonschema, python3-sushy, redfishtool, ansible):

  redfish_test.py --bin BINDIR --publications redfish-publications.tar.xz --work DIR
  redfish_test.py --url URL --user NAME --password WORD --publications ... --work DIR [--ca FILE]

The first form starts the tree on the in-process simulator (BINDIR/redfish_host) over plain HTTP on
the loopback address and over TLS, and xqraid serve itself, and runs every case; the second walks a
service already running (xqraid serve on the daemon's loop devices) with the read-only cases. The
last line is "redfish: N passed, N failed".
"""
import argparse
import base64
import http.server
import json
import os
import queue
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tarfile
import threading
import urllib.error
import urllib.request
import warnings
import xml.etree.ElementTree as ElementTree

import jsonschema

PASSED, FAILED, SKIPPED = [], [], []
# What the checks run against, before each check's name.
LABEL = {"now": ""}


def check(name, condition, detail=""):
    name = LABEL["now"] + name
    if condition:
        PASSED.append(name)
        print(f"ok: {name}")
    else:
        FAILED.append(name)
        print(f"FAIL: {name}{': ' + str(detail) if detail else ''}")
    return condition


def case(function):
    """A group of checks; an exception fails the group instead of ending the run."""

    def run(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except Exception as error:  # noqa: BLE001 - every failure is reported as one
            check(f"{function.__name__} ran to its end", False, f"{type(error).__name__}: {error}")
            return None

    run.__name__ = function.__name__
    return run


class Client:
    """Plain HTTP(S) requests to the service, without following anything."""

    def __init__(self, base, context=None):
        self.base = base.rstrip("/")
        self.context = context

    def request(self, method, path, body=None, user=None, password=None, token=None, headers=None, raw=None):
        url = path if path.startswith("http") else self.base + path
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        request = urllib.request.Request(url, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        if user is not None:
            request.add_header("Authorization", "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode())
        if token is not None:
            request.add_header("X-Auth-Token", token)
        for key, value in (headers or {}).items():
            request.add_header(key, value)
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=20) as answer:
                status, got, text = answer.status, dict(answer.headers), answer.read()
        except urllib.error.HTTPError as error:
            status, got, text = error.code, dict(error.headers), error.read()
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = text.decode(errors="replace")
        return status, got, parsed


class Schemas:
    """DMTF's JSON schemas from the publications archive, references resolved to the local files."""

    def __init__(self, folder):
        self.folder = folder
        self.store = {}
        for name in os.listdir(os.path.join(folder, "json-schema")):
            if not name.endswith(".json"):
                continue
            with open(os.path.join(folder, "json-schema", name)) as f:
                schema = json.load(f)
            for prefix in ("http://redfish.dmtf.org/schemas/v1/", "http://redfish.dmtf.org/schemas/swordfish/v1/",
                           "https://redfish.dmtf.org/schemas/v1/"):
                self.store[prefix + name] = schema

    def validate(self, payload):
        """The errors of payload against the schema its @odata.type names."""
        kind = payload.get("@odata.type", "")
        match = re.fullmatch(r"#([A-Za-z]+)(?:\.(v\d+_\d+_\d+))?\.([A-Za-z]+)", kind)
        if not match:
            return [f"@odata.type {kind!r} is not #Namespace[.vN_N_N].Type"]
        namespace, version, type_name = match.groups()
        file = f"{namespace}.{version}.json" if version else f"{namespace}.json"
        uri = "http://redfish.dmtf.org/schemas/v1/" + file
        if uri not in self.store:
            return [f"no published schema {file}"]
        schema = {"$ref": f"{uri}#/definitions/{type_name}"}
        resolver = jsonschema.RefResolver(uri, self.store[uri], store=self.store)
        validator = jsonschema.Draft7Validator(schema, resolver=resolver)
        return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(payload)]


def links_of(value):
    """Every @odata.id below value (without fragments), but not value's own."""
    found = []
    if isinstance(value, dict):
        for key, item in value.items():
            if key == "@odata.id" and isinstance(item, str):
                continue
            if isinstance(item, dict) and "@odata.id" in item:
                found.append(item["@odata.id"].split("#")[0])
            found.extend(links_of(item))
    elif isinstance(value, list):
        for item in value:
            if isinstance(item, dict) and "@odata.id" in item:
                found.append(item["@odata.id"].split("#")[0])
            found.extend(links_of(item))
    return found


RFC3339 = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$")


def times_of(value, path=""):
    """(where, text) of every property whose name says it is a time."""
    found = []
    if isinstance(value, dict):
        for key, item in value.items():
            if isinstance(item, str) and (key.endswith("Time") or key.endswith("Timestamp") or key == "DateTime"):
                found.append((f"{path}/{key}", item))
            found.extend(times_of(item, f"{path}/{key}"))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            found.extend(times_of(item, f"{path}/{index}"))
    return found


def walk(client, schemas, auth, label):
    """Every resource reached from the service root: it answers, validates and names itself right."""
    seen, pending, problems, invalid = set(), ["/redfish/v1/"], [], []
    payloads = {}
    while pending:
        path = pending.pop()
        if path in seen:
            continue
        seen.add(path)
        status, headers, body = client.request("GET", path, **auth)
        if status != 200 or not isinstance(body, dict):
            problems.append(f"{path}: {status}")
            continue
        payloads[path] = body
        if "ETag" not in headers:
            problems.append(f"{path}: no ETag")
        if body.get("@odata.id") != path:
            problems.append(f"{path}: @odata.id {body.get('@odata.id')}")
        if "Id" in body and path != "/redfish/v1/" and body["Id"] != path.rstrip("/").split("/")[-1]:
            problems.append(f"{path}: Id {body['Id']} is not the last segment")
        for where, text in times_of(body):
            if not RFC3339.match(text):
                problems.append(f"{path}{where}: {text} is not RFC 3339 with seconds")
        for action in body.get("Actions", {}).values():
            if isinstance(action, dict) and not re.search(r"/Actions/[A-Za-z]+\.[A-Za-z]+$", action.get("target", "")):
                problems.append(f"{path}: action target {action.get('target')}")
        for error in schemas.validate(body):
            invalid.append(f"{path}: {error}")
        pending.extend(link for link in links_of(body) if link not in seen)
    check(f"{label}: every @odata.id reached answers 200 and names itself ({len(seen)} resources)", not problems,
          problems[:10])
    check(f"{label}: every payload validates against DMTF's published JSON schema", not invalid, invalid[:10])
    kinds = {body["@odata.type"].split(".")[0] for body in payloads.values()}
    wanted = {"#ServiceRoot", "#ComputerSystem", "#Storage", "#StorageController", "#Drive", "#Volume", "#Chassis",
              "#AccountService", "#ManagerAccount", "#Role", "#SessionService", "#TaskService", "#EventService",
              "#UpdateService", "#SoftwareInventory", "#MessageRegistryFile"}
    check(f"{label}: the tree holds every kind of resource", wanted <= kinds, sorted(wanted - kinds))
    return payloads


def storage_of(payloads):
    return {path: body for path, body in payloads.items() if body["@odata.type"].startswith("#Storage.")}


def drives_of(payloads):
    return {path: body for path, body in payloads.items() if body["@odata.type"].startswith("#Drive.")}


# ---- The cases -------------------------------------------------------------------------------------


@case
def open_and_closed(client, admin):
    for path in ["/redfish", "/redfish/v1", "/redfish/v1/", "/redfish/v1/odata", "/redfish/v1/$metadata"]:
        status, _, _ = client.request("GET", path)
        check(f"{path} is open", status == 200, status)
    status, headers, body = client.request("GET", "/redfish/v1/Systems")
    check("without credentials: 401 with WWW-Authenticate and a Base message",
          status == 401 and "Basic" in headers.get("WWW-Authenticate", "")
          and body["error"]["@Message.ExtendedInfo"][0]["MessageId"].startswith("Base.1."), (status, headers, body))
    status, _, _ = client.request("GET", "/redfish/v1/Systems", user=admin[0], password="wrong")
    check("a wrong password: 401", status == 401, status)
    status, _, _ = client.request("GET", "/redfish/v1/Systems", token="0" * 64)
    check("an unknown session token: 401", status == 401, status)
    status, _, body = client.request("GET", "/redfish/v1/Systems", user=admin[0], password=admin[1])
    check("Basic authentication: 200", status == 200 and body["Members@odata.count"] == 1, (status, body))
    status, _, _ = client.request("GET", "/redfish/v1/NoSuchThing", user=admin[0], password=admin[1])
    check("an unknown path: 404", status == 404, status)


@case
def metadata(client, folder):
    status, headers, text = client.request("GET", "/redfish/v1/$metadata")
    root = ElementTree.fromstring(text if isinstance(text, str) else text.decode())
    ns = {"edmx": "http://docs.oasis-open.org/odata/ns/edmx"}
    uris = [ref.get("Uri") for ref in root.findall("edmx:Reference", ns)]
    missing = [uri for uri in uris
               if not os.path.exists(os.path.join(folder, "csdl", uri.rsplit("/", 1)[-1]))]
    check("$metadata is XML whose references are DMTF's published CSDL files",
          headers.get("Content-Type", "").startswith("application/xml") and uris and not missing, missing)
    included = {inc.get("Namespace") for ref in root.findall("edmx:Reference", ns)
                for inc in ref.findall("edmx:Include", ns)}
    status, _, document = client.request("GET", "/redfish/v1/odata")
    check("the OData service document names the services",
          document["@odata.context"] == "/redfish/v1/$metadata"
          and {"Systems", "SessionService"} <= {v["name"] for v in document["value"]}, document)
    return included


@case
def tree(client, schemas, admin, included):
    payloads = walk(client, schemas, {"user": admin[0], "password": admin[1]}, "the tree")
    versions = {body["@odata.type"].rsplit(".", 1)[0].lstrip("#") for body in payloads.values()}
    check("$metadata includes every versioned namespace the payloads name",
          not [v for v in versions if "." in v and v not in included], sorted(v for v in versions if v not in included))
    storage = storage_of(payloads)
    ids = sorted(body["Id"] for body in storage.values())
    check("one Storage per controller, named by family and controller number", ids == ["nvme-a-2", "sata-a-1"], ids)
    sata = next(body for body in storage.values() if body["Id"] == "sata-a-1")
    check("Storage has StorageControllers and Controllers",
          sata["StorageControllers"][0]["SupportedRAIDTypes"] and sata["Controllers"]["@odata.id"].endswith("/Controllers"))
    drives = drives_of(payloads)
    sata_drives = sorted(body["Id"] for body in drives.values() if body["Id"].startswith("sata-a-1"))
    check("drives of present disks only, by disk port", sata_drives == [f"sata-a-1-disk-{p}" for p in range(4)],
          sata_drives)
    first = payloads["/redfish/v1/Systems/" + sata["@odata.id"].split("/")[4] + "/Storage/sata-a-1/Drives/sata-a-1-disk-0"]
    check("a drive's size, block size, serial and protocol",
          first["CapacityBytes"] == 1953525168 * 512 and first["BlockSizeBytes"] == 512
          and first["SerialNumber"] == "XQS00000001" and first["Protocol"] == "SATA" and first["MediaType"] == "SSD",
          first)
    failing = next(body for body in drives.values() if body["Id"] == "sata-a-1-disk-2")
    check("the failing disk predicts its failure", failing["FailurePredicted"] is True
          and failing["Status"]["Health"] != "OK", failing)
    nvme = [body for body in drives.values() if body["Protocol"] == "NVMe"]
    check("NVMe drives give their media life left",
          nvme and all(0 <= body["PredictedMediaLifeLeftPercent"] <= 100 for body in nvme), nvme)
    volumes = [body for body in payloads.values() if body["@odata.type"].startswith("#Volume.")]
    check("the mirror is a RAID1 volume of its two drives",
          len(volumes) == 1 and volumes[0]["RAIDType"] == "RAID1" and volumes[0]["Links"]["Drives@odata.count"] == 2,
          volumes)
    chassis = [body for body in payloads.values() if body["@odata.type"].startswith("#Chassis.")]
    check("a chassis per enclosure links its drives", chassis and all(body["Links"]["Drives"] for body in chassis))
    registries = [body for body in payloads.values() if body["@odata.type"].startswith("#MessageRegistryFile.")]
    check("the registries are named by their DMTF publication URIs",
          {"Base", "StorageDevice"} <= {body["Id"] for body in registries}
          and all(body["Location"][0]["PublicationUri"].startswith("http://redfish.dmtf.org/registries/")
                  for body in registries))
    return payloads


@case
def stable_identifiers(host_start, admin, before):
    """The same identifiers in a new service on the same machine."""
    with host_start() as served:
        again = walk(served.client, served.schemas, {"user": admin[0], "password": admin[1]}, "restarted")
    check("identifiers stay the same across restarts", sorted(before) == sorted(again),
          sorted(set(before) ^ set(again)))


def identity_machine(numbers):
    """Two SATA controllers of one family reporting the given controller numbers, in that order of discovery."""
    return {"drives": [
        {"name": f"sim{i}", "sectors": 4194304, "controller": {
            "chip": "CHIP_SATA_A", "controllerNumber": number,
            "disks": [{"model": "XQSIM SATA SSD 1TB", "serial": f"ID{i}S{port}", "sectors": 2097152, "portState": 1}
                      for port in range(2)]}}
        for i, number in enumerate(numbers)]}


@case
def identifiers_agree(host_start, admin, bin_dir, work):
    """A controller is its family and controller number, never its discovery slot, alike in the Redfish ids, in
    the names apply takes and in the metrics' labels; two of a family that report one number are told apart by
    their slots, the only names they have of their own."""
    auth = {"user": admin[0], "password": admin[1]}
    for numbers, ids, labels in [
        ((8, 7), ["sata-a-7", "sata-a-8"], ['controller="sata-a/8"', 'controller="sata-a/7"']),
        ((5, 5), ["sata-a-slot-0", "sata-a-slot-1"], ['controller="sata-a:0"', 'controller="sata-a:1"']),
    ]:
        machine = os.path.join(work, f"identity-{numbers[0]}-{numbers[1]}.json")
        with open(machine, "w") as f:
            json.dump(identity_machine(numbers), f)
        with host_start(machine=machine) as served:
            storage = served.client.request("GET", "/redfish/v1/Systems", **auth)[2]["Members"][0]["@odata.id"]
            members = served.client.request("GET", storage + "/Storage", **auth)[2]["Members"]
            got = sorted(m["@odata.id"].rsplit("/", 1)[1] for m in members)
        check(f"numbers {numbers}: the Storage ids are {ids}", got == ids, got)
        metrics = subprocess.run([os.path.join(bin_dir, "xqraid"), f"--simulate={machine}", "metrics"],
                                 capture_output=True, text=True).stdout
        check(f"numbers {numbers}: the metrics name them alike", all(label in metrics for label in labels)
              and "xqraid_disk_present{controller=" in metrics, [l for l in metrics.splitlines() if "_info{" in l])
        if numbers[0] != numbers[1]:
            plan = os.path.join(work, "identity-plan.json")
            with open(plan, "w") as f:
                json.dump({"controllers": [{"controller": "sata-a/7", "volumes": [{"level": "raid1", "members": [0, 1]}]}]}, f)
            done = subprocess.run([os.path.join(bin_dir, "xqraid"), f"--simulate={machine}", "--json", "apply", "--plan",
                                   plan], capture_output=True, text=True)
            change = (json.loads(done.stdout or "{}").get("changes") or [{}])[0]
            check("apply takes the same name, sata-a/7, for the controller of discovery slot 1",
                  change.get("controller") == "sata-a/7" and change.get("slot") == "sata-a:1", done.stdout + done.stderr)


@case
def sessions_and_lockout(client, admin, viewer, locky):
    status, headers, body = client.request("POST", "/redfish/v1/SessionService/Sessions",
                                           {"UserName": admin[0], "Password": admin[1]})
    token, location = headers.get("X-Auth-Token"), headers.get("Location", "")
    check("a login opens a session: 201, X-Auth-Token and Location",
          status == 201 and token and location.startswith("/redfish/v1/SessionService/Sessions/"), (status, headers))
    status, _, _ = client.request("GET", "/redfish/v1/Systems", token=token)
    check("the session's token is taken", status == 200, status)
    status, _, body = client.request("GET", location, token=token)
    check("the session shows its user and a time", status == 200 and body["UserName"] == admin[0], body)
    status, _, _ = client.request("DELETE", location, token=token)
    check("a logout: 204", status == 204, status)
    status, _, _ = client.request("GET", "/redfish/v1/Systems", token=token)
    check("the ended session's token is refused", status == 401, status)
    status, _, body = client.request("POST", "/redfish/v1/SessionService/Sessions",
                                     {"UserName": admin[0], "Password": "nope"})
    check("a wrong login: 401", status == 401, status)
    status, _, body = client.request("POST", "/redfish/v1/SessionService/Sessions", {"UserName": admin[0]})
    check("a login without a password: 400 PropertyMissing",
          status == 400 and body["error"]["@Message.ExtendedInfo"][0]["MessageId"].endswith(".PropertyMissing"), body)
    for _ in range(5):
        client.request("GET", "/redfish/v1/Systems", user=locky[0], password="wrong")
    status, _, _ = client.request("GET", "/redfish/v1/Systems", user=locky[0], password=locky[1])
    check("after 5 failed logins the account is locked, even with its password", status == 401, status)
    status, _, body = client.request("GET", f"/redfish/v1/AccountService/Accounts/{locky[0]}", user=viewer[0],
                                     password=viewer[1])
    check("the account service shows the lockout", status == 200 and body["Locked"] is True, body)
    status, _, body = client.request("GET", "/redfish/v1/AccountService", user=viewer[0], password=viewer[1])
    check("the account service gives the lockout's threshold", body["AccountLockoutThreshold"] == 5, body)


def message_id(body):
    try:
        return body["error"]["@Message.ExtendedInfo"][0]["MessageId"].split(".")[-1]
    except (KeyError, IndexError, TypeError):
        return None


@case
def changes(client, admin, viewer, schemas):
    auth = {"user": admin[0], "password": admin[1]}
    status, _, system = client.request("GET", "/redfish/v1/Systems", **auth)
    system = system["Members"][0]["@odata.id"]
    storage = system + "/Storage/sata-a-1"
    volumes = storage + "/Volumes"
    drive = lambda port: {"@odata.id": f"{storage}/Drives/sata-a-1-disk-{port}"}  # noqa: E731
    _, _, before = client.request("GET", volumes, **auth)
    bad = [
        ("malformed JSON", b"{", "MalformedJSON"),
        ("an unknown property", {"RAIDType": "RAID1", "Links": {"Drives": [drive(2), drive(3)]}, "Colour": 1},
         "PropertyUnknown"),
        ("no RAIDType", {"Links": {"Drives": [drive(2), drive(3)]}}, "PropertyMissing"),
        ("RAIDType of the wrong type", {"RAIDType": 1, "Links": {"Drives": [drive(2), drive(3)]}},
         "PropertyValueTypeError"),
        ("a RAID type the controller lacks", {"RAIDType": "RAID6", "Links": {"Drives": [drive(2), drive(3)]}},
         "PropertyValueNotInList"),
        ("no drives", {"RAIDType": "RAID1"}, "PropertyMissing"),
        ("a link that is no drive of this storage",
         {"RAIDType": "RAID1", "Links": {"Drives": [drive(2), {"@odata.id": f"{system}/Storage/nvme-a-2/Drives/nvme-a-2-disk-0"}]}},
         "PropertyValueNotInList"),
        ("too few drives", {"RAIDType": "RAID5", "Links": {"Drives": [drive(2), drive(3)]}}, "ArraySizeTooShort"),
        ("a drive already in a volume", {"RAIDType": "RAID1", "Links": {"Drives": [drive(0), drive(2)]}},
         "ResourceInUse"),
        ("a capacity the drives cannot give",
         {"RAIDType": "RAID1", "Links": {"Drives": [drive(2), drive(3)]}, "CapacityBytes": 10 ** 15},
         "PropertyValueOutOfRange"),
    ]
    for name, body, expected in bad:
        raw = body if isinstance(body, bytes) else None
        status, _, answer = client.request("POST", volumes, None if raw else body, raw=raw, **auth)
        check(f"a creation with {name}: 400 {expected}", status == 400 and message_id(answer) == expected,
              (status, answer))
    _, _, after = client.request("GET", volumes, **auth)
    check("refused creations changed nothing", before == after, after)
    status, _, answer = client.request("POST", volumes, {"RAIDType": "RAID1", "Links": {"Drives": [drive(2), drive(3)]}},
                                       user=viewer[0], password=viewer[1])
    check("a ReadOnly account's creation: 403", status == 403 and message_id(answer) == "InsufficientPrivilege", answer)
    status, headers, answer = client.request("POST", volumes, {"RAIDType": "RAID1", "Name": "redfish",
                                                               "Links": {"Drives": [drive(2), drive(3)]}}, **auth)
    location = headers.get("Location", "")
    check("a RAID1 of two free drives: 201 with Location", status == 201 and location.startswith(volumes + "/"),
          (status, answer))
    status, _, made = client.request("GET", location, **auth)
    check("the new volume is there, of its two drives",
          status == 200 and made["RAIDType"] == "RAID1" and made["Links"]["Drives@odata.count"] == 2
          and not schemas.validate(made), made)
    status, _, answer = client.request("PUT", location, {}, **auth)
    check("PUT on a volume: 405 with Allow", status == 405 and message_id(answer) == "OperationNotAllowed", answer)
    status, headers, _ = client.request("PUT", location, {}, **auth)
    check("405 names the methods taken", "DELETE" in headers.get("Allow", ""), headers)
    status, _, _ = client.request("DELETE", location, user=viewer[0], password=viewer[1])
    check("a ReadOnly account's deletion: 403", status == 403, status)
    status, _, _ = client.request("DELETE", location, **auth)
    check("the volume is deleted: 204", status == 204, status)
    status, _, _ = client.request("GET", location, **auth)
    check("the deleted volume is gone: 404", status == 404, status)

    disk = drive(3)["@odata.id"]
    status, headers, body = client.request("GET", disk, **auth)
    etag = headers.get("ETag")
    status, headers, body = client.request("PATCH", disk, {"LocationIndicatorActive": True}, headers={"If-Match": etag},
                                           **auth)
    check("PATCH LocationIndicatorActive lights the LED", status == 200 and body["LocationIndicatorActive"] is True,
          (status, body))
    status, _, answer = client.request("PATCH", disk, {"LocationIndicatorActive": False}, headers={"If-Match": etag},
                                       **auth)
    check("PATCH with a stale If-Match: 412", status == 412 and message_id(answer) == "PreconditionFailed",
          (status, answer))
    status, _, body = client.request("PATCH", disk, {"LocationIndicatorActive": False}, **auth)
    check("the LED is cleared", status == 200 and body["LocationIndicatorActive"] is False, body)
    for name, patch, expected in [
        ("a read-only property", {"Model": "x"}, "PropertyNotWritable"),
        ("an unknown property", {"Colour": "x"}, "PropertyUnknown"),
        ("a wrong type", {"LocationIndicatorActive": "yes"}, "PropertyValueTypeError"),
        ("a spare type not in the list", {"HotspareType": "Chassis"}, "PropertyValueNotInList"),
    ]:
        status, _, answer = client.request("PATCH", disk, patch, **auth)
        check(f"PATCH of {name}: 400 {expected}", status == 400 and message_id(answer) == expected, (status, answer))
    status, _, body = client.request("PATCH", disk, {"HotspareType": "Dedicated"}, **auth)
    check("PATCH HotspareType makes a spare", status == 200 and body["HotspareType"] != "None"
          and body["Status"]["State"] == "StandbySpare", body)
    status, _, body = client.request("PATCH", disk, {"HotspareType": "None"}, **auth)
    check("PATCH HotspareType None clears it", status == 200 and body["HotspareType"] == "None", body)
    status, _, answer = client.request("PATCH", drive(0)["@odata.id"], {"HotspareType": "Global"}, **auth)
    check("a member disk cannot become a spare: 400 ResourceInUse", status == 400 and message_id(answer) == "ResourceInUse",
          answer)


@case
def plain_service_refuses_changes(host_start, admin):
    with host_start(allow_changes=False) as served:
        status, _, system = served.client.request("GET", "/redfish/v1/Systems", user=admin[0], password=admin[1])
        volumes = system["Members"][0]["@odata.id"] + "/Storage/sata-a-1/Volumes"
        status, _, answer = served.client.request("POST", volumes, {"RAIDType": "RAID0", "Links": {"Drives": []}},
                                                  user=admin[0], password=admin[1])
        check("without --allow-changes an Administrator's change is refused: 403", status == 403, (status, answer))


def open_stream(served, admin):
    """The event stream's lines, read on a thread of their own, once it answered 200."""
    _, _, service = served.client.request("GET", "/redfish/v1/EventService", user=admin[0], password=admin[1])
    stream = urllib.request.Request(served.client.base + service["ServerSentEventUri"])
    stream.add_header("Authorization", "Basic " + base64.b64encode(f"{admin[0]}:{admin[1]}".encode()).decode())
    lines = queue.Queue()

    def read_stream():
        with urllib.request.urlopen(stream, context=served.client.context, timeout=30) as answer:
            lines.put(("status", answer.status))
            for line in answer:
                lines.put(("line", line.decode().rstrip("\n")))

    threading.Thread(target=read_stream, daemon=True).start()
    kind, value = lines.get(timeout=10)
    check("the event stream opens", kind == "status" and value == 200, value)
    return lines


def stream_until(lines, wanted, schemas):
    """The events streamed until every MessageId key of wanted came (or none came for a while)."""
    got = []
    try:
        while not wanted <= {e["MessageId"].split(".")[-1] for e in got}:
            kind, line = lines.get(timeout=10)
            if line.startswith("data: "):
                payload = json.loads(line[6:])
                got.extend(payload["Events"])
                if schemas.validate(payload):
                    check("a streamed event validates", False, schemas.validate(payload))
    except queue.Empty:
        pass
    return got


@case
def rebuild(host_start, admin, schemas, examples):
    """A rebuild under way (the degraded example machine): its progress, and VolumeOK when it ends."""
    auth = {"user": admin[0], "password": admin[1]}
    with host_start(machine=os.path.join(examples, "degraded.json")) as served:
        payloads = walk(served.client, schemas, auth, "a rebuilding machine's tree")
        volume = next(body for body in payloads.values() if body["@odata.type"].startswith("#Volume."))
        check("a rebuilding volume names its Rebuild operation with PercentageComplete",
              volume["Operations"][0]["OperationName"] == "Rebuild"
              and volume["Operations"][0]["PercentageComplete"] == 50 and volume["Status"]["Health"] == "Warning",
              volume)
        failed = next(body for body in payloads.values() if body.get("Id") == "sata-a-1-disk-2")
        check("the failed disk is Critical", failed["Status"]["Health"] == "Critical", failed)
        lines = open_stream(served, admin)
        served.command("pause 3600")
        got = stream_until(lines, {"VolumeOK"}, schemas)
        check("the rebuild's end reaches the stream as VolumeOK",
              "StorageDevice.1.5.VolumeOK" in [e["MessageId"] for e in got], got)
        _, _, volume = served.client.request("GET", volume["@odata.id"], **auth)
        check("the rebuilt volume is OK with no operation", volume["Status"]["Health"] == "OK"
              and volume["Operations"] == [], volume)


@case
def events(served, admin, schemas):
    auth = {"user": admin[0], "password": admin[1]}
    received = queue.Queue()

    class Receiver(http.server.BaseHTTPRequestHandler):
        def do_POST(self):  # noqa: N802 - the standard library's name
            received.put(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    receiver = http.server.HTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    destination = f"http://127.0.0.1:{receiver.server_address[1]}/events"
    status, headers, body = served.client.request("POST", "/redfish/v1/EventService/Subscriptions",
                                                  {"Destination": destination, "Context": "test",
                                                   "Protocol": "Redfish"}, **auth)
    subscription = headers.get("Location")
    check("a subscription: 201 with Location", status == 201 and subscription, (status, body))
    lines = open_stream(served, admin)
    served.command("fail sim0 0 1")
    got = stream_until(lines, {"DriveFailure", "VolumeDegraded"}, schemas)
    ids = [e["MessageId"] for e in got]
    check("a disk failure reaches the stream as StorageDevice DriveFailure",
          "StorageDevice.1.5.DriveFailure" in ids, ids)
    check("its volume's degradation follows as VolumeDegraded", "StorageDevice.1.5.VolumeDegraded" in ids, ids)
    pushed = []
    try:
        while not any(e["MessageId"].endswith("DriveFailure") for e in pushed):
            payload = received.get(timeout=10)
            pushed.extend(payload["Events"])
            check("a pushed event carries the subscription's context", payload.get("Context") == "test", payload)
    except queue.Empty:
        pass
    check("the subscription's destination receives DriveFailure",
          any(e["MessageId"] == "StorageDevice.1.5.DriveFailure" for e in pushed), pushed)
    status, _, _ = served.client.request("DELETE", subscription, **auth)
    check("a subscription is ended: 204", status == 204, status)
    receiver.shutdown()


def multipart(parameters, image):
    boundary = "xqraid-test-boundary"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"UpdateParameters\"\r\n"
            f"Content-Type: application/json\r\n\r\n{json.dumps(parameters)}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"UpdateFile\"; filename=\"image.bin\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + image + f"\r\n--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


def raw_exchange(served, head, body=b"", pause=0.0):
    """Sends a request's line and headers on a connection of its own, then its body in pieces of 64 KiB with a
    pause after each, and reads what comes back: the bytes, and whether the service closed the connection
    (before the 10 s this waits for an answer)."""
    connection = socket.create_connection(("127.0.0.1", served.port), timeout=10)
    if served.client.context:
        connection = served.client.context.wrap_socket(connection)
    got, closed = b"", False
    try:
        connection.sendall(head.encode())
        for at in range(0, len(body), 64 << 10):
            connection.sendall(body[at:at + (64 << 10)])
            threading.Event().wait(pause)
        while True:
            piece = connection.recv(65536)
            if not piece:
                closed = True
                break
            got += piece
    except (socket.timeout, ssl.SSLError, ConnectionError):
        pass
    finally:
        connection.close()
    return got, closed


def status_of(got):
    found = re.match(rb"HTTP/1\.1 (\d{3})", got)
    return int(found.group(1)) if found else None


def raw_answer(served, head):
    """Sends a request's line and headers alone, no body: the status that comes back, and whether the service
    closed the connection."""
    got, closed = raw_exchange(served, head)
    return status_of(got), closed


@case
def large_bodies(served, admin, viewer):
    """Only an Administrator's firmware push may bring a body beyond the small limit: any other is refused from
    its headers, before a byte of its body is sent (a client that waits to be told to go on is never told), and
    its connection closed; the Administrator's is told to go on, and closed at its deadline when no body comes."""
    _, _, service = served.client.request("GET", "/redfish/v1/UpdateService", user=admin[0], password=admin[1])
    push = service["MultipartHttpPushUri"]

    def basic(who):
        return "Authorization: Basic " + base64.b64encode(f"{who[0]}:{who[1]}".encode()).decode() + "\r\n"

    image = 8 << 20
    form = "Content-Type: multipart/form-data; boundary=b\r\n"
    for name, method, path, who, length, kind, status in [
        ("a ReadOnly account's large push", "POST", push, viewer, image, form, 403),
        ("a large push without credentials", "POST", push, None, image, form, 401),
        ("a large push with a wrong password", "POST", push, (admin[0], "wrong"), image, form, 401),
        ("an Administrator's push beyond an image", "POST", push, admin, 17 << 20, form, 413),
        ("an Administrator's large login", "POST", "/redfish/v1/SessionService/Sessions", admin, image, "", 413),
        ("an Administrator's large volume", "POST", "/redfish/v1/Systems", admin, image, "", 413),
        ("an Administrator's large PATCH", "PATCH", "/redfish/v1/Systems", admin, image, "", 413),
        ("an Administrator's large push", "POST", push, admin, image, form, 100),
    ]:
        head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{served.port}\r\n" + (basic(who) if who else "") + kind
                + (f"Content-Type: application/json\r\n" if not kind else "")
                + f"Expect: 100-continue\r\nContent-Length: {length}\r\n\r\n")
        answered, closed = raw_answer(served, head)
        check(f"{name}: {status} from the headers alone, the connection closed", answered == status and closed,
              (answered, closed))

    # An Administrator's image over a slow link: it arrives over longer than a request's deadline (3 s), at
    # about 800 KiB a second, and is still taken whole and answered.
    body, headers = multipart({"Targets": ["/redfish/v1/UpdateService/FirmwareInventory/sata-a-1"]}, bytes(3 << 20))
    head = (f"POST {push} HTTP/1.1\r\nHost: 127.0.0.1:{served.port}\r\n" + basic(admin)
            + f"Content-Type: {headers['Content-Type']}\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    got, _ = raw_exchange(served, head, body, pause=0.08)
    check("an Administrator's push sent slowly, over longer than a request's deadline, is taken whole and answered",
          status_of(got) in (202, 400), got[:200])


@case
def firmware(served, admin, viewer, bin_dir, work, schemas):
    auth = {"user": admin[0], "password": admin[1]}
    images = {}
    for drive in ("sim0", "sim1"):
        images[drive] = os.path.join(work, f"{drive}.image")
        # Far beyond the small limit of every other request.
        subprocess.run([os.path.join(bin_dir, "xqraid-sim-image"), "--size", str(64 << 10), "--drive", drive,
                        "--output", images[drive], "--version", "0x20270101"], check=True, capture_output=True)
    _, _, service = served.client.request("GET", "/redfish/v1/UpdateService", **auth)
    push = service["MultipartHttpPushUri"]
    target = "/redfish/v1/UpdateService/FirmwareInventory/sata-a-1"
    _, _, before = served.client.request("GET", target, **auth)

    def send(parameters, image, **who):
        body, headers = multipart(parameters, open(image, "rb").read() if isinstance(image, str) else image)
        return served.client.request("POST", push, raw=body, headers=headers, **who)

    def finished(location):
        for _ in range(600):
            _, _, task = served.client.request("GET", location, **auth)
            if task["TaskState"] != "Running":
                return task
            threading.Event().wait(0.05)
        return task

    status, _, answer = send({"Targets": [target]}, images["sim0"], user=viewer[0], password=viewer[1])
    check("a ReadOnly account's firmware push: 403", status == 403, (status, answer))
    status, _, answer = send({"Targets": [target]}, images["sim0"])
    check("a firmware push without credentials: 401", status == 401, status)
    status, _, answer = send({"Targets": ["/redfish/v1/Systems"]}, images["sim0"], **auth)
    check("a push whose Targets is no controller: 400 PropertyValueNotInList",
          status == 400 and message_id(answer) == "PropertyValueNotInList", answer)
    status, _, answer = send({"Targets": [target]}, b"tiny", **auth)
    check("an image shorter than its header: 400, no task", status == 400, answer)
    status, headers, task = send({"Targets": [target]}, images["sim1"], **auth)
    check("another controller's image: 202 and a task", status == 202 and headers.get("Location"), (status, task))
    task = finished(headers["Location"])
    check("another controller's image is refused before anything is written: the task ends in Exception",
          task["TaskState"] == "Exception" and any(m["MessageId"].endswith("ApplyFailed") for m in task["Messages"]), task)
    status, headers, task = send({"Targets": [target]}, images["sim0"], **auth)
    check("a firmware push: 202 with the task's Location", status == 202 and "/TaskService/Tasks/" in headers.get("Location", ""),
          (status, task))
    task = finished(headers["Location"])
    check("the upgrade task completes at 100% with UpdateSuccessful",
          task["TaskState"] == "Completed" and task["PercentComplete"] == 100
          and any(m["MessageId"] == "Update.1.3.UpdateSuccessful" for m in task["Messages"]), task)
    check("the task validates against its schema", not schemas.validate(task), schemas.validate(task))
    _, _, after = served.client.request("GET", target, **auth)
    check("the firmware inventory shows the new version", after.get("Version") == "0x20270101"
          and after.get("Version") != before.get("Version"), (before, after))
    status, _, answer = served.client.request("POST", "/redfish/v1/SessionService/Sessions",
                                              {"UserName": admin[0], "Password": "x" * 8000})
    check("every other request keeps the small body limit: 413", status == 413, status)


@case
def tls_connections(served):
    """TLS 1.2 at least, and clients that stall in the handshake hold no thread: with more of them than the service
    has threads, a client is answered while they are still connected, and each is closed at its deadline."""
    old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    old.check_hostname, old.verify_mode = False, ssl.CERT_NONE
    old.set_ciphers("DEFAULT:@SECLEVEL=0")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        old.minimum_version = old.maximum_version = ssl.TLSVersion.TLSv1_1
    try:
        with old.wrap_socket(socket.create_connection(("127.0.0.1", served.port), timeout=10)):
            refused = None
    except ssl.SSLError as error:
        refused = error
    check("a TLS 1.1 handshake is refused by the service", refused is not None
          and "PROTOCOL_VERSION" in str(refused).upper(), refused)
    hello = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = ssl.create_default_context().wrap_bio(hello[0], hello[1], server_hostname="127.0.0.1")
    try:
        client.do_handshake()
    except ssl.SSLWantReadError:
        pass
    first = hello[1].read()
    stalled = []
    for i in range(48):
        connection = socket.create_connection(("127.0.0.1", served.port), timeout=15)
        # Half of them send half a ClientHello, half send nothing at all.
        if i % 2:
            connection.sendall(first[:len(first) // 2])
        stalled.append(connection)
    status = served.client.request("GET", "/redfish/v1/")[0]
    still = 0
    for connection in stalled:
        connection.setblocking(False)
        try:
            still += connection.recv(1) != b""
        except BlockingIOError:
            still += 1
        except OSError:
            pass
        connection.setblocking(True)
    check("a client is answered while 48 stall in the handshake", status == 200 and still == len(stalled),
          (status, still))
    closed = 0
    for connection in stalled:
        try:
            closed += connection.recv(1) == b""
        except ConnectionResetError:
            closed += 1
        except OSError:
            pass
        connection.close()
    check("every stalled handshake is closed at its deadline", closed == len(stalled), closed)


@case
def sushy_client(base, admin, context_file):
    import sushy
    import sushy.auth

    class NoPublicFetch:
        """sushy would fetch registries from their publication URIs: nothing leaves this host."""

        def get(self, url, *args, **kwargs):
            raise ConnectionError(f"no fetch of {url} in the tests")

    # requests lets these override a session's own CA bundle.
    for name in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
        os.environ.pop(name, None)
    root = sushy.Sushy(base + "/redfish/v1", auth=sushy.auth.SessionAuth(admin[0], admin[1]), verify=context_file,
                       public_connector=NoPublicFetch())
    system = root.get_system(root.get_system_collection().members_identities[0])
    storages = system.storage.get_members()
    check("sushy: a session login, the system and its storage", len(storages) == 2, len(storages))
    sata = next(s for s in storages if s.identity == "sata-a-1")
    sizes = [d.capacity_bytes for d in sata.drives]
    check("sushy: the drives with their sizes", len(sizes) == 4 and all(sizes), sizes)
    volumes = sata.volumes
    check("sushy: the volumes", len(volumes.get_members()) == 1 and volumes.get_members()[0].raid_type is not None)
    free = [d for d in sata.drives if d.identity in ("sata-a-1-disk-2", "sata-a-1-disk-3")]
    made = volumes.create({"RAIDType": "RAID1", "Links": {"Drives": [{"@odata.id": d.path} for d in free]}})
    check("sushy: a RAID1 made on two free drives", made is not None and made.raid_type.value == "RAID1"
          if hasattr(made.raid_type, "value") else made is not None, made)
    volumes.refresh()
    check("sushy: the new volume is listed", len(volumes.members_identities) == 2, volumes.members_identities)
    made.delete()
    volumes.refresh()
    check("sushy: the volume deleted again", len(volumes.members_identities) == 1, volumes.members_identities)
    # This sushy lights a drive's locator through IndicatorLED.
    disk = free[0]
    disk.set_indicator_led(sushy.INDICATOR_LED_LIT)
    disk.refresh()
    lit = disk.json.get("LocationIndicatorActive"), disk.indicator_led
    disk.set_indicator_led(sushy.INDICATOR_LED_OFF)
    disk.refresh()
    check("sushy: a locator light set and cleared", lit == (True, sushy.INDICATOR_LED_LIT)
          and disk.json["LocationIndicatorActive"] is False, (lit, disk.json))
    root._conn._auth.close()
    check("sushy: logged out", root._conn._auth.get_session_key() is None
          if hasattr(root._conn._auth, "get_session_key") else True)


@case
def redfishtool_client(address, admin, scheme):
    def run(*args, user=admin[0], password=admin[1]):
        command = ["redfishtool", "-r", address, "-S", "Always" if scheme == "https" else "Never", "-A", "Basic"]
        if user is not None:
            command += ["-u", user, "-p", password]
        return subprocess.run(command + list(args), capture_output=True, text=True, timeout=60)

    done = run("root")
    check("redfishtool: the ServiceRoot", done.returncode == 0 and "RootService" in done.stdout, done.stderr[-300:])
    done = run("Systems")
    check("redfishtool: the Systems with Basic authentication", done.returncode == 0 and "Members" in done.stdout,
          done.stderr[-300:])
    done = run("raw", "GET", "/redfish/v1/Systems")
    system = json.loads(done.stdout)["Members"][0]["@odata.id"] if done.returncode == 0 else ""
    done = run("raw", "GET", system + "/Storage/sata-a-1")
    check("redfishtool: a Storage with its drives",
          done.returncode == 0 and len(json.loads(done.stdout)["Drives"]) == 4, done.stdout[-300:] + done.stderr[-300:])
    done = run("Systems", password="wrong")
    check("redfishtool: a wrong password refused", done.returncode != 0, done.stdout[-200:])
    done = run("Systems", user=None)
    check("redfishtool: no credentials refused", done.returncode != 0, done.stdout[-200:])


@case
def ansible_client(base, admin, work):
    playbook = os.path.join(work, "inventory.yml")
    with open(playbook, "w") as f:
        f.write(f"""
- hosts: localhost
  gather_facts: false
  tasks:
    - community.general.redfish_info:
        category: Systems
        command: GetStorageControllerInventory,GetDiskInventory,GetVolumeInventory
        baseuri: "{base.split('://', 1)[1]}"
        username: "{admin[0]}"
        password: "{admin[1]}"
      register: result
    - copy:
        content: "{{{{ result | to_json }}}}"
        dest: "{work}/inventory.json"
""")
    env = dict(os.environ, ANSIBLE_LOCALHOST_WARNING="False", ANSIBLE_INVENTORY_UNPARSED_WARNING="False",
               ANSIBLE_PYTHON_INTERPRETER="/usr/bin/python3", HOME=work, ANSIBLE_NOCOLOR="1")
    done = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local", playbook], capture_output=True,
                          text=True, timeout=120, env=env)
    ok = check("ansible: redfish_info over TLS ran", done.returncode == 0, done.stdout[-800:] + done.stderr[-400:])
    if not ok:
        return
    with open(os.path.join(work, "inventory.json")) as f:
        facts = json.load(f)["redfish_facts"]
    # Each command's entries: [{"system_uri": ...}, [what that system has]].
    controllers = [c for entry in facts["storage_controller"]["entries"] for c in entry[1]]
    check("ansible: every controller", sorted(c["Model"] for c in controllers) == ["CHIP_NVME_A", "CHIP_SATA_A"],
          controllers)
    disks = [d for entry in facts["disk"]["entries"] for controller in entry[1] for d in controller["Drives"]]
    check("ansible: every present disk", sorted(d["Id"] for d in disks) == sorted(
        [f"sata-a-1-disk-{p}" for p in range(4)] + ["nvme-a-2-disk-0", "nvme-a-2-disk-1"])
          and all(d.get("CapacityBytes") for d in disks), disks)
    volumes = [v for entry in facts["volume"]["entries"] for controller in entry[1] for v in controller["Volumes"]]
    check("ansible: the volumes", len(volumes) >= 1 and volumes[0]["RAIDType"] == "RAID1", volumes)


@case
def basic_over_plain_http(bin_dir, accounts, admin):
    """Basic over plain HTTP is refused from any address but the loopback one: the service and its client in
    a network namespace of their own, where the loopback interface has a second, non-loopback address."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        if os.environ.get("CI") == "true":
            check("a network namespace for the non-loopback peer (root, unshare, ip)", False)
        else:
            print("skipped: a non-loopback peer needs root, unshare and ip")
        return
    done = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--peer-check", "--bin", bin_dir,
                           "--accounts", accounts, "--user", admin[0], "--password", admin[1]],
                          capture_output=True, text=True, timeout=60)
    lines = [line for line in done.stdout.splitlines() if line.startswith(("ok: ", "FAIL: "))]
    for line in lines:
        kind, name = line.split(": ", 1)
        check(name, kind == "ok")
    if not lines:
        check("the non-loopback peer's checks ran", False, done.stdout[-400:] + done.stderr[-400:])


def peer_check(bin_dir, accounts, user, password):
    """In a new network namespace: the service on every address, reached from 127.0.0.1 and from 192.0.2.1, a
    documentation address given to the loopback interface, which is no loopback address."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"], check=True)
    served = subprocess.Popen([os.path.join(bin_dir, "xqraid"), "--simulate", "serve", "--listen", "0.0.0.0:0",
                               "--redfish-accounts", accounts], stderr=subprocess.PIPE, text=True)
    try:
        port = re.search(r":(\d+)/", served.stderr.readline()).group(1)
        threading.Thread(target=served.stderr.read, daemon=True).start()
        status, _, _ = Client(f"http://127.0.0.1:{port}").request("GET", "/redfish/v1/Systems", user=user,
                                                                  password=password)
        check("xqraid serve: the same Basic credentials from the loopback address: 200", status == 200, status)
        client = Client(f"http://192.0.2.1:{port}")
        status, _, _ = client.request("GET", "/redfish/v1/Systems", user=user, password=password)
        check("xqraid serve: Basic over plain HTTP from a non-loopback address: 401", status == 401, status)
        status, _, _ = client.request("POST", "/redfish/v1/SessionService/Sessions",
                                      {"UserName": user, "Password": password})
        check("xqraid serve: a login over plain HTTP from a non-loopback address: refused", status in (401, 403),
              status)
        status, _, _ = client.request("GET", "/redfish/v1/")
        check("xqraid serve: the open service root over plain HTTP from a non-loopback address", status == 200, status)
    finally:
        served.terminate()
        served.wait(timeout=30)


def serve(bin_dir, *options):
    """xqraid serve on the built-in simulator on a port of the system's choosing: the process and its URL."""
    served = subprocess.Popen([os.path.join(bin_dir, "xqraid"), "--simulate", "serve", "--listen", "127.0.0.1:0"]
                              + list(options), stderr=subprocess.PIPE, text=True)
    port = re.search(r":(\d+)/", served.stderr.readline()).group(1)
    threading.Thread(target=served.stderr.read, daemon=True).start()
    return served, Client(f"http://127.0.0.1:{port}")


@case
def the_tree_is_asked_for(bin_dir, accounts, admin):
    served, client = serve(bin_dir)
    try:
        status, _, _ = client.request("GET", "/redfish/v1/")
        check("without --redfish-accounts there is no tree: 404", status == 404, status)
    finally:
        served.terminate()
        served.wait(timeout=30)
    served, client = serve(bin_dir, "--allow-changes", "--redfish-accounts", accounts)
    try:
        status, _, _ = client.request("GET", "/redfish/v1/Systems", user=admin[0], password=admin[1])
        check("--allow-changes with --redfish-accounts needs no token file", status == 200, status)
        status, _, answer = client.request("POST", "/api/v1/controllers/sata-a:0/alarm/mute", {})
        check("without a token file the JSON API's changes stay refused: 403", status == 403, (status, answer))
    finally:
        served.terminate()
        served.wait(timeout=30)


@case
def serve_options(bin_dir, accounts, work, tls):
    xqraid = os.path.join(bin_dir, "xqraid")
    open_key = os.path.join(work, "open-key.pem")
    shutil.copy(tls[1], open_key)
    os.chmod(open_key, 0o644)
    loose = os.path.join(work, "loose-accounts")
    shutil.copy(accounts, loose)
    os.chmod(loose, 0o644)
    clear = os.path.join(work, "clear-accounts")
    with open(clear, "w") as f:
        f.write("admin:secret:Administrator\n")
    os.chmod(clear, 0o600)
    for name, args, words in [
        ("an accounts file others may read", ["--redfish-accounts", loose], "0600"),
        ("a clear password in the accounts file", ["--redfish-accounts", clear], "crypt(3)"),
        ("--tls-cert without --tls-key", ["--redfish-accounts", accounts, "--tls-cert", accounts], "both"),
        ("a private key others may read", ["--tls-cert", tls[0], "--tls-key", open_key], "it must be 0600"),
        ("a certificate that is none", ["--tls-cert", accounts, "--tls-key", tls[1]], "not a PEM certificate"),
        ("a key that is none", ["--tls-cert", tls[0], "--tls-key", accounts], "not an unencrypted PEM private key"),
        ("a key of another certificate", ["--tls-cert", tls[0], "--tls-key", tls[2]], "not the private key of the certificate"),
    ]:
        done = subprocess.run([xqraid, "--simulate", "serve", "--listen", "127.0.0.1:0"] + args, capture_output=True,
                              text=True, timeout=30)
        check(f"serve refuses {name}", done.returncode == 2 and words in done.stderr, done.stderr)


class Hosted:
    """redfish_host on the in-process simulator, or xqraid serve itself narrowed to drives."""

    def __init__(self, bin_dir, accounts, schemas, tls=None, allow_changes=True, drives=None, machine=None):
        if drives:
            command = [os.path.join(bin_dir, "xqraid")] + [a for d in drives for a in ("--drive", d)] + [
                "serve", "--listen", "127.0.0.1:0", "--interval", "3600", "--redfish-accounts", accounts]
        else:
            command = [os.path.join(bin_dir, "redfish_host"), accounts]
        if allow_changes:
            command.append("--allow-changes")
        if machine:
            command += ["--machine", machine]
        if tls:
            command += ["--tls-cert", tls[0], "--tls-key", tls[1]]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE if drives else None, text=True)
        line = (self.process.stderr if drives else self.process.stdout).readline()
        found = re.search(r"(?:^port |127\.0\.0\.1:)(\d+)", line)
        if not found:
            raise RuntimeError(f"the service did not start: {line!r}")
        if drives:
            # The service's log of changes, read so that it never fills the pipe.
            threading.Thread(target=self.process.stderr.read, daemon=True).start()
        self.port = int(found.group(1))
        self.scheme = "https" if tls else "http"
        self.base = f"{self.scheme}://127.0.0.1:{self.port}"
        context = None
        if tls:
            context = ssl.create_default_context(cafile=tls[0])
            context.check_hostname = False
        self.client = Client(self.base, context)
        self.schemas = schemas

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError(f"{line}: {answer}")

    def __enter__(self):
        return self

    def __exit__(self, *args):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.stdin.close()
            if self.process.args[0].endswith("xqraid"):
                self.process.terminate()
            self.process.wait(timeout=30)
        except Exception:  # noqa: BLE001
            self.process.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin")
    parser.add_argument("--url")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--drives", help="also xqraid serve narrowed to these drives (the daemon's loop devices)")
    parser.add_argument("--examples", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                           "examples"))
    parser.add_argument("--publications")
    parser.add_argument("--work")
    parser.add_argument("--peer-check", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--accounts", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peer_check:
        peer_check(args.bin, args.accounts, args.user, args.password)
        return 0 if not FAILED else 1
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    with tarfile.open(args.publications) as archive:
        archive.extractall(args.work)
    folder = os.path.join(args.work, "redfish-publications")
    schemas = Schemas(folder)

    if args.url:
        client = Client(args.url)
        walk(client, schemas, {"user": args.user, "password": args.password}, "service")
        status, _, _ = client.request("GET", "/redfish/v1/Systems")
        check("service: without credentials 401", status == 401, status)
    else:
        accounts = os.path.join(args.work, "accounts")
        admin, viewer, locky = ("admin", "admin-pass-1"), ("viewer", "viewer-pass-1"), ("locky", "locky-pass-1")
        lines = []
        for (name, word), role in [(admin, "Administrator"), (viewer, "ReadOnly"), (locky, "ReadOnly")]:
            hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=word, capture_output=True, text=True,
                                    check=True).stdout.strip()
            lines.append(f"{name}:{hashed}:{role}")
        with open(os.open(accounts, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write("# test accounts\n" + "\n".join(lines) + "\n")
        cert, key = os.path.join(args.work, "cert.pem"), os.path.join(args.work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        other_key = os.path.join(args.work, "other-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                        other_key], check=True, capture_output=True)
        os.chmod(other_key, 0o600)

        def host(tls=None, allow_changes=True, machine=None):
            return Hosted(args.bin, accounts, schemas, tls, allow_changes, machine=machine)

        LABEL["now"] = "simulator: "
        with host() as served:
            open_and_closed(served.client, admin)
            included = metadata(served.client, folder) or set()
            payloads = tree(served.client, schemas, admin, included) or {}
            stable_identifiers(host, admin, payloads)
            identifiers_agree(host, admin, args.bin, args.work)
            sessions_and_lockout(served.client, admin, viewer, locky)
            changes(served.client, admin, viewer, schemas)
            redfishtool_client(f"127.0.0.1:{served.port}", admin, "http")
            sushy_client(served.base, admin, False)
            events(served, admin, schemas)
            large_bodies(served, admin, viewer)
            firmware(served, admin, viewer, args.bin, args.work, schemas)
        plain_service_refuses_changes(host, admin)
        rebuild(host, admin, schemas, args.examples)
        LABEL["now"] = "TLS: "
        with host(tls=(cert, key)) as served:
            check("over TLS: the service root", served.client.request("GET", "/redfish/v1/")[0] == 200)
            walk(served.client, schemas, {"user": admin[0], "password": admin[1]}, "the tree")
            sushy_client(served.base, admin, cert)
            redfishtool_client(f"127.0.0.1:{served.port}", admin, "https")
            ansible_client(served.base, admin, args.work)
            large_bodies(served, admin, viewer)
            firmware(served, admin, viewer, args.bin, args.work, schemas)
            tls_connections(served)
        LABEL["now"] = ""
        basic_over_plain_http(args.bin, accounts, admin)
        LABEL["now"] = "xqraid serve: "
        the_tree_is_asked_for(args.bin, accounts, admin)
        serve_options(args.bin, accounts, args.work, (cert, key, other_key))
        if args.drives:
            LABEL["now"] = "loop devices: "
            with Hosted(args.bin, accounts, schemas, drives=args.drives.split(",")) as served:
                open_and_closed(served.client, admin)
                tree(served.client, schemas, admin, included)
                changes(served.client, admin, viewer, schemas)
                redfishtool_client(f"127.0.0.1:{served.port}", admin, "http")
            LABEL["now"] = "loop devices over TLS: "
            with Hosted(args.bin, accounts, schemas, tls=(cert, key), drives=args.drives.split(",")) as served:
                check("the service root", served.client.request("GET", "/redfish/v1/")[0] == 200)
                walk(served.client, schemas, {"user": admin[0], "password": admin[1]}, "the tree")
                redfishtool_client(f"127.0.0.1:{served.port}", admin, "https")

    print(f"redfish: {len(PASSED)} passed, {len(FAILED)} failed" + (f", {len(SKIPPED)} skipped" if SKIPPED else ""))
    return 0 if not FAILED else 1


if __name__ == "__main__":
    sys.exit(main())
