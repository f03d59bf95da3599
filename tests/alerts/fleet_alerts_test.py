#!/usr/bin/python3
"""The whole path of an alert across a fleet: scrape, rule, Alertmanager, receiver, runbook.

Four hosts, each an `xqraid serve` on a simulated machine of its own and a loopback address of its
own (127.0.0.2 to .5; the fourth on the host's clock, its refreshes slower than its interval), one Prometheus server scraping them through a file of targets with the
shipped rules, one Alertmanager with the shipped configuration, and a webhook receiver of this test.
The simulators are driven while the services run, through their control files (--simulate-control):
a member disk fails, is replaced with the rebuild held still, the service is restarted during that
rebuild, the rebuild is let go and finishes; a disk heats up; a pre-failure attribute moves towards
its threshold; a controller stops answering.

The rules' and Alertmanager's durations are the shipped ones made short (seconds for minutes), the
only change to the shipped files, so that the test runs in well under two minutes.

usage: fleet_alerts_test.py XQRAID_PROGRAM    prints "ok: CASE" or "FAIL: CASE" per case and, last,
"alerts: N passed, N failed".
"""
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RULES = os.path.join(ROOT, "packaging", "prometheus", "xqraid-alerts.yml")
ALERTMANAGER_CONFIG = os.path.join(ROOT, "packaging", "prometheus", "xqraid-alertmanager.yml")
RUNBOOKS = os.path.join(ROOT, "docs", "runbooks")
INSTALLED_RUNBOOKS = "file:///usr/share/doc/xqraid-tools/runbooks/"
# Long enough for anything the services, Prometheus and Alertmanager do here; a wait ends as soon as
# what it waits for is seen.
DEADLINE = 30

results = {"passed": 0, "failed": 0}
STARTED = time.monotonic()


def case(name, good, detail=""):
    if good:
        results["passed"] += 1
        print(f"ok: {name}" + (f" [{time.monotonic() - STARTED:.1f}s]" if os.environ.get("XQ_ALERTS_TIMES") else ""),
              flush=True)
    else:
        results["failed"] += 1
        print(f"FAIL: {name}" + (f": {detail}" if detail else ""), flush=True)
    return good


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_for(what, deadline=DEADLINE, step=0.2):
    end = time.monotonic() + deadline
    while True:
        got = what()
        if got or time.monotonic() > end:
            return got
        time.sleep(step)


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.read().decode()
    except OSError:
        return None


def short_rules(text):
    """The shipped rules with their durations made short: "for" 2s, "keep_firing_for" 5s, and the
    ranges of minutes, hours and days a few seconds to a minute."""
    text = re.sub(r"(\n\s+for: )\S+", r"\g<1>2s", text)
    text = re.sub(r"(\n\s+keep_firing_for: )\S+", r"\g<1>5s", text)
    text = re.sub(r"\[\d+m\]", "[6s]", text)
    text = re.sub(r"\[\d+[hd]\]", "[60s]", text)
    return text


def short_alertmanager(text, webhook):
    text = re.sub(r"group_wait: \S+", "group_wait: 1s", text)
    text = re.sub(r"group_interval: \S+", "group_interval: 1s", text)
    text = re.sub(r"repeat_interval: \S+", "repeat_interval: 1h", text)
    return text.replace("http://127.0.0.1:9099/xqraid", webhook)


class Receiver:
    """The webhook receiver: keeps every notification Alertmanager posts."""

    def __init__(self):
        self.notifications = []
        self.lock = threading.Lock()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with receiver.lock:
                    receiver.notifications.append(json.loads(body))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def alerts(self, status=None, **labels):
        """Every alert notified (with its status at that notification), newest last, matching labels."""
        with self.lock:
            notified = [alert for n in self.notifications for alert in n["alerts"]]
        return [a for a in notified if (status is None or a["status"] == status)
                and all(a["labels"].get(k) == v for k, v in labels.items())]

    def distinct(self, status=None, **labels):
        """The alerts notified, told apart by their labels."""
        return {json.dumps(a["labels"], sort_keys=True): a for a in self.alerts(status, **labels)}


class Host:
    """One host: xqraid serve on a simulated machine of its own, on its own loopback address."""

    def __init__(self, program, folder, number, options=("--interval", "1")):
        self.program = program
        self.options = list(options)
        self.address = f"127.0.0.{number + 1}"
        self.name = f"host{number}"
        self.folder = os.path.join(folder, self.name)
        os.makedirs(self.folder)
        self.machine = os.path.join(self.folder, "machine.json")
        self.state = os.path.join(self.folder, "state.json")
        self.control = os.path.join(self.folder, "control")
        open(self.control, "w").close()
        with open(self.machine, "w") as f:
            json.dump(machine(number), f)
        self.port = 0
        self.process = None
        self.start()

    def start(self):
        log = open(os.path.join(self.folder, "serve.log"), "a")
        self.process = subprocess.Popen(
            [self.program, f"--simulate={self.machine}", "--simulate-state", self.state,
             "--simulate-control", self.control, "serve", "--listen", f"{self.address}:{self.port}"] +
            self.options, stdout=log, stderr=subprocess.STDOUT)
        # The first start takes the port the system gives; a restart takes the same one again.
        def listening():
            with open(os.path.join(self.folder, "serve.log")) as f:
                found = re.findall(r"listening on http://[0-9.]+:(\d+)/", f.read())
            return found[-1] if found and get(f"http://{self.address}:{found[-1]}/api/v1/status") else None
        self.port = int(wait_for(listening) or 0)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=DEADLINE)

    def act(self, **action):
        with open(self.control, "a") as f:
            f.write(json.dumps(action) + "\n")

    def target(self):
        return f"{self.address}:{self.port}"

    def metrics(self):
        return get(f"http://{self.target()}/metrics") or ""


def machine(number):
    """A SATA controller with a mirror of two small disks and a free disk, and an NVMe controller with
    one disk; every disk healthy, serial numbers of the host's own."""
    def sata(port, state):
        return {"port": port, "model": "XQSIM SATA SSD 8GB", "serial": f"H{number}S{port}",
                "firmwareRevision": "SIM1.00", "sectors": 16777216, "portState": state}
    return {"drives": [
        {"name": "sim0", "sectors": 2097152, "controller": {
            "chip": "CHIP_SATA_A", "controllerNumber": 100 + number,
            "disks": [sata(0, 2), sata(1, 2), sata(2, 1)],
            "volumes": [{"model": "Mirror", "serial": f"H{number}V0", "sectors": 16777216, "state": 1,
                         "level": 1, "rebuildCount": 4096,
                         "members": [{"byte0": 0, "sectors": 16777216}, {"byte0": 1, "sectors": 16777216}]}]}},
        {"name": "sim1", "sectors": 2097152, "controller": {
            "chip": "CHIP_NVME_A", "controllerNumber": 200 + number,
            "disks": [{"model": "XQSIM NVMe 1TB", "serial": f"H{number}N0", "sectors": 16777216}]}},
    ]}


class Prometheus:
    def __init__(self, folder, targets, rules, alertmanager_port):
        self.port = free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files: [{rules}]
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:{alertmanager_port}']
scrape_configs:
  - job_name: xqraid
    file_sd_configs:
      - files: [{targets}]
        refresh_interval: 1s
    relabel_configs:
      - source_labels: [__address__]
        regex: '(.+?)(:[0-9]+)?'
        target_label: host
        replacement: '$1'
""")
        self.process = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={folder}/prometheus-data",
             f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn",
             "--rules.alert.resend-delay=1s"],
            stdout=open(os.path.join(folder, "prometheus.log"), "w"), stderr=subprocess.STDOUT)

    def query(self, expression):
        text = get(f"http://127.0.0.1:{self.port}/api/v1/query?" + urllib.parse.urlencode({"query": expression}))
        return json.loads(text)["data"]["result"] if text else []


def main():
    program = sys.argv[1]
    for needed in ("prometheus", "prometheus-alertmanager"):
        if shutil.which(needed) is None:
            if os.environ.get("CI") == "true":
                case(f"{needed} is installed", False, "CI must have it (scripts/deps.sh)")
            else:
                print(f"skipped: {needed} is missing (bash scripts/deps.sh)")
            print(f"alerts: {results['passed']} passed, {results['failed']} failed")
            return 1 if results["failed"] else 0
    folder = tempfile.mkdtemp(prefix="xqraid-alerts-", dir=os.environ.get("TMPDIR"))
    processes = []
    try:
        run(program, folder, processes)
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        if results["failed"] and os.environ.get("XQ_KEEP_ALERTS_TEST"):
            print(f"the test's files are kept in {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"alerts: {results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


def run(program, folder, processes):
    receiver = Receiver()
    # The fourth runs its simulator on the host's clock, where a refresh takes the waits the firmware
    # prescribes, several times its interval.
    hosts = [Host(program, folder, number) for number in (1, 2, 3)]
    hosts.append(Host(program, folder, 4, ("--real-time", "--interval", "0.1")))
    processes.extend(h.process for h in hosts)
    if not case("four services listen on 127.0.0.2 to .5", all(h.port for h in hosts),
                ", ".join(h.target() for h in hosts)):
        return
    a, b, c, d = hosts

    amport = free_port()
    with open(ALERTMANAGER_CONFIG) as f:
        amconfig = short_alertmanager(f.read(), f"http://127.0.0.1:{receiver.port}/alerts")
    with open(os.path.join(folder, "alertmanager.yml"), "w") as f:
        f.write(amconfig)
    alertmanager = subprocess.Popen(
        ["prometheus-alertmanager", f"--config.file={folder}/alertmanager.yml",
         f"--storage.path={folder}/alertmanager-data", f"--web.listen-address=127.0.0.1:{amport}",
         "--cluster.listen-address=", "--log.level=warn"],
        stdout=open(os.path.join(folder, "alertmanager.log"), "w"), stderr=subprocess.STDOUT)
    processes.append(alertmanager)

    rules = os.path.join(folder, "xqraid-alerts.yml")
    with open(RULES) as f:
        shortened = short_rules(f.read())
    with open(rules, "w") as f:
        f.write(shortened)
    targets = os.path.join(folder, "targets.yml")
    with open(targets, "w") as f:
        f.write("- targets: [" + ", ".join(f"'{h.target()}'" for h in hosts) + "]\n")
    prometheus = Prometheus(folder, targets, rules, amport)
    processes.append(prometheus.process)

    def up():
        return len([r for r in prometheus.query("up{job='xqraid'} == 1")]) == len(hosts)
    if not case("Prometheus scrapes the four hosts through the file of targets", wait_for(up, 60)):
        return
    # A healthy fleet pages no one (the rules' short delays have long passed after a few seconds).
    time.sleep(4)
    case("a healthy fleet raises no alert", not receiver.alerts(), json.dumps(receiver.alerts())[:400])

    # ---- A disk fails on one host, is replaced, and the rebuild held still and then finished ------
    failed_serial = "H2S1"
    b.act(action="failMember", drive="sim0", raidPort=0, slot=1)
    got = wait_for(lambda: receiver.distinct("firing", alertname="XqraidDiskFailed"))
    wait_for(lambda: receiver.distinct("firing", alertname="XqraidVolumeDegradedNoSpare"))
    time.sleep(2)  # anything else it would have raised comes within the group interval
    disk_alerts = receiver.distinct(serial=failed_serial)
    case("a failed disk: exactly one alert reaches the receiver with that disk's serial",
         len(disk_alerts) == 1, json.dumps(list(disk_alerts)))
    alert = next(iter(got.values()), {"labels": {}, "annotations": {}})
    want = {"alertname": "XqraidDiskFailed", "host": b.address, "instance": b.target(), "controller": "sata-a/102",
            "controller_number": "102", "port": "1", "serial": failed_serial, "raid_port": "0",
            "severity": "critical"}
    case("  it carries the host's, controller's and disk's labels",
         all(alert["labels"].get(k) == v for k, v in want.items()), json.dumps(alert["labels"]))
    link = alert["annotations"].get("runbook_url", "")
    case("  and a runbook link that exists", link.startswith(INSTALLED_RUNBOOKS) and
         os.path.isfile(os.path.join(RUNBOOKS, link[len(INSTALLED_RUNBOOKS):])), link)
    case("  and a summary and description naming the disk",
         failed_serial in alert["annotations"].get("summary", "") and
         "member of RAID volume 0" in alert["annotations"].get("description", ""),
         json.dumps(alert["annotations"]))
    others = [x for x in receiver.alerts() if x["labels"].get("host") != b.address]
    case("  no alert comes from another host", not others, json.dumps(others)[:400])
    volume = receiver.distinct("firing", alertname="XqraidVolumeDegradedNoSpare", host=b.address)
    case("the volume without a spare is critical, with its name",
         any(v["labels"].get("volume") == "Mirror" and v["labels"].get("severity") == "critical"
             for v in volume.values()), json.dumps(list(volume)))

    # The rest on the three hosts at once: each host is a group of its own, and its alerts are told
    # apart by their host label.
    def replaced_and_rebuilt(case):
        # The new disk goes in with the rebuild held still: the failure resolves, the rebuild stalls.
        b.act(action="rebuildCount", drive="sim0", raidPort=0, count=0)
        b.act(action="replaceDisk", drive="sim0", port=1, serial="H2S1NEW")
        case("the disk replaced: its alert resolves",
             wait_for(lambda: receiver.alerts("resolved", alertname="XqraidDiskFailed", serial=failed_serial)))
        stalled = wait_for(lambda: receiver.distinct("firing", alertname="XqraidRebuildStalled", host=b.address))
        case("a rebuild held still fires the stall alert", stalled)
        case("  with its volume and its runbook",
             any(s["labels"].get("raid_port") == "0" and s["annotations"].get("runbook_url", "").endswith(
                 "XqraidRebuildStalled.md") for s in stalled.values()), json.dumps(list(stalled)))
        remaining = lambda: re.search(r'xqraid_volume_rebuild_seconds_remaining\{controller="sata-a/102",raid_port="0"\} (\S+)',
                                      b.metrics())
        case("  and the service says no end is in sight (+Inf seconds remaining)",
             (wait_for(remaining) or [None, None])[1] == "+Inf", b.metrics()[:0])

        # The service restarted during the rebuild: the machine's state is kept, the metrics say what the
        # controller says (the pace unknown until measured again), and no alert resolves or comes anew.
        before = len(receiver.alerts())
        b.stop()
        b.start()
        processes.append(b.process)
        text = b.metrics()
        case("restarted during the rebuild: the service reads the volume still rebuilding, at 0 %",
             'xqraid_volume_rebuilding{controller="sata-a/102",raid_port="0"} 1' in text and
             'xqraid_volume_rebuilt_ratio{controller="sata-a/102",raid_port="0"} 0\n' in text, text[:0])
        left = re.search(r"xqraid_volume_rebuild_seconds_remaining\S* (\S+)", text)
        case("  with no time left made up before a pace is measured (none, or +Inf)",
             left is None or left.group(1) == "+Inf", left.group(0) if left else "")
        time.sleep(6)
        after = [x for x in receiver.alerts()[before:] if x["labels"].get("host") == b.address]
        case("  no alert resolved or came anew across the restart",
             not [x for x in after if x["status"] == "resolved" or x["labels"]["alertname"] == "XqraidServiceDown"],
             json.dumps([(x["labels"]["alertname"], x["status"]) for x in after]))
        active = get(f"http://127.0.0.1:{amport}/api/v2/alerts?active=true&filter=" +
                     urllib.parse.quote('alertname="XqraidRebuildStalled"'))
        case("  the stall alert is still active", active is not None and b.address in active)

        # Let go, the rebuild finishes: every alert of the host resolves.
        b.act(action="rebuildCount", drive="sim0", raidPort=0, count=4096)
        def all_resolved():
            active = json.loads(get(f"http://127.0.0.1:{amport}/api/v2/alerts?active=true") or "[]")
            return not [x for x in active if x["labels"].get("host") == b.address] and \
                receiver.alerts("resolved", alertname="XqraidRebuildStalled", host=b.address)
        case("the rebuild finished: the host's alerts resolve", wait_for(all_resolved))

    def hot_and_predicted(case):
        # ---- A hot disk and a disk that predicts its failure, on another host --------------------------
        a.act(action="temperature", drive="sim0", port=0, celsius=60)
        hot = wait_for(lambda: receiver.distinct("firing", alertname="XqraidDiskTemperatureHigh", host=a.address))
        case("a hot disk fires the temperature alert with its serial and degrees",
             any(h["labels"].get("serial") == "H1S0" and "60 °C" in h["annotations"].get("summary", "")
                 for h in hot.values()), json.dumps([h["annotations"] for h in hot.values()]))
        a.act(action="temperature", drive="sim1", port=0, celsius=60)
        time.sleep(4)
        case("  60 °C on an NVMe disk is below its warning threshold",
             not receiver.alerts(alertname="XqraidDiskTemperatureHigh", serial="H1N0"))
        for value in (90, 60, 30, 18):
            a.act(action="attribute", drive="sim0", port=2, id=5, current=value)
            time.sleep(1)
        predicted = wait_for(lambda: receiver.distinct("firing", alertname="XqraidDiskFailurePredicted", host=a.address))
        case("a pre-failure attribute falling towards its threshold fires the prediction alert",
             any(p["labels"].get("serial") == "H1S2" and p["labels"].get("id") == "5" and
                 p["labels"].get("cause") == "smart_attribute" for p in predicted.values()),
             json.dumps(list(predicted)))
        case("  before the disk fails", not receiver.alerts(alertname="XqraidDiskFailed", host=a.address))

    def controller_stops(case):
        # ---- A controller that stops answering, on the third host --------------------------------------
        c.act(action="temperature", drive="sim0", port=0, celsius=60)
        wait_for(lambda: receiver.distinct("firing", alertname="XqraidDiskTemperatureHigh", host=c.address))
        c.act(action="firmware", drive="sim0", noAnswer=True)
        gone = wait_for(lambda: receiver.distinct("firing", alertname="XqraidControllerGone", host=c.address))
        case("a controller that stops answering: its controller-gone alert arrives",
             any(g["labels"].get("controller") == "sata-a/103" and g["labels"].get("controller_number") == "103"
                 for g in gone.values()), json.dumps(list(gone)))
        text = c.metrics()
        case("  the service no longer reports it, and its refreshes go on",
             'controller="sata-a/103"' not in text and "xqraid_refresh_success 1" in text and
             'xqraid_controller_info{controller="nvme-a/203"' in text, text[:0])
        # The hot disk's alert is kept firing through the gap, and Alertmanager holds it back behind the
        # controller's: it neither resolves nor is sent again.
        count = len(receiver.alerts(alertname="XqraidDiskTemperatureHigh", host=c.address))
        time.sleep(7)
        case("  its disk's alert is held back, neither resolved nor sent again",
             len(receiver.alerts(alertname="XqraidDiskTemperatureHigh", host=c.address)) == count)
        c.act(action="firmware", drive="sim0", noAnswer=False)
        case("  answering again, the controller-gone alert resolves",
             wait_for(lambda: receiver.alerts("resolved", alertname="XqraidControllerGone", host=c.address)))

    logs = [[] for _ in range(3)]
    threads = [threading.Thread(target=scenario, args=(lambda *args, log=log: log.append(args),))
               for scenario, log in zip((replaced_and_rebuilt, hot_and_predicted, controller_stops), logs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for log in logs:
        for entry in log:
            case(*entry)

    # ---- Over the whole test, the host whose refreshes are slower than its interval ----------------
    def value(expression):
        result = prometheus.query(expression)
        return float(result[0]["value"][1]) if result else None
    at = f'{{instance="{d.target()}"}}'
    window = f"[{int(time.monotonic() - STARTED)}s]"
    slowest = value(f"max_over_time(xqraid_refresh_duration_seconds{at}{window})")
    case("a refresh slower than the interval: the test's case is one",
         slowest is not None and slowest > 3 * 0.1, f"slowest refresh {slowest} s")
    case("  every scrape answered, none waiting for a refresh",
         value(f"min_over_time(up{at}{window})") == 1 and
         (value(f"max_over_time(scrape_duration_seconds{at}{window})") or 1e9) < (slowest or 0),
         f"longest scrape {value(f'max_over_time(scrape_duration_seconds{at}{window})')} s")
    case("  the refreshes go on, each counted", (value(f"increase(xqraid_refreshes_total{at}{window})") or 0) > 5)
    case("  and no alert: slow readings are not stale ones", not receiver.alerts(host=d.address),
         json.dumps([x["labels"] for x in receiver.alerts(host=d.address)])[:400])


if __name__ == "__main__":
    sys.exit(main())
