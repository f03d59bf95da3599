// The page of xqraid serve: the controllers with their disks, health and volumes from the JSON API,
// read anew whenever the event stream says the service refreshed, and the monitor's events as they
// come. Every text the controllers supplied is put in as text, never as markup. What the API names
// with the tool's identifiers (chip families, levels, event kinds, warning bits) is shown in words.
"use strict";

// The service's routes by name, read from its index: the page builds every request from them.
let routes = null;
let changesAllowed = false;
let loading = false;
let again = false;

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function bytes(count) {
  const units = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];
  let value = count, unit = 0;
  while (value >= 1024 && unit + 1 < units.length) { value /= 1024; ++unit; }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

// A time left as a person says it: "about 40 s", "about 12 min", "about 3 h 05 min".
function timeLeft(seconds) {
  const whole = Math.max(1, Math.round(seconds));
  if (whole < 60) return `${whole} s`;
  const minutes = Math.round(whole / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, "0")} min`;
}

// ---- Words for the API's identifiers ------------------------------------------------------------

const interfaceWords = { sata: "SATA", nvme: "NVMe" };
const levelWords = { raid0: "RAID 0 (striped)", raid1: "RAID 1 (mirrored)", span: "span (disks joined)",
                     raid5: "RAID 5 (striped with parity)" };
const warningWords = {
  available_spare_below_threshold: "spare capacity below its threshold",
  temperature_out_of_range: "temperature out of range",
  reliability_degraded: "reliability degraded",
  media_read_only: "media made read-only",
  volatile_backup_failed: "volatile memory backup failed",
  persistent_memory_read_only: "persistent memory made read-only",
};
// Each event kind as a sentence, and what its port numbers: a disk's port or a volume's RAID port.
const eventWords = {
  DiskGone: ["Disk removed", "disk"], DiskNew: ["Disk added", "disk"], DiskFailed: ["Disk failed", "disk"],
  SmartThreshold: ["SMART attribute at its threshold", "disk"],
  NvmeCriticalWarning: ["NVMe critical warning", "disk"],
  VolumeNew: ["Volume found", "volume"], VolumeGone: ["Volume removed", "volume"],
  VolumeDegraded: ["Volume degraded", "volume"], RebuildStarted: ["Rebuild started", "volume"],
  RebuildFinished: ["Rebuild finished", "volume"], VolumeRebuilt: ["Volume redundant again", "volume"],
  ControllerNew: ["Controller found", null], ControllerGone: ["Controller gone", null],
};

function interfaceName(name) { return interfaceWords[name] || name.toUpperCase(); }
function levelName(level) { return levelWords[level] || level.replace(/^level-/, "level "); }
// "state-7", a state the tool has no name for, as words.
function stateName(state) { return state.replace(/^state-(\d+)$/, "unknown state ($1)"); }
// "sata-a" is the family A of SATA controllers.
function controllerKind(controller) {
  const letter = controller.family.split("-")[1];
  return `${interfaceName(controller.interface)} RAID controller${letter ? `, chip family ${letter.toUpperCase()}` : ""}`;
}
function warningName(name) {
  const bit = /^bit_(\d+)$/.exec(name);
  return warningWords[name] || (bit ? `warning bit ${bit[1]}` : name.replace(/_/g, " "));
}
function eventName(kind) {
  // A kind this page does not know yet: its words split apart ("SomeNewKind": "Some new kind").
  return (eventWords[kind] || [kind.replace(/([a-z])([A-Z])/g, (_, a, b) => `${a} ${b.toLowerCase()}`)])[0];
}
// A controller's name ("sata-a:0") is one word: a line never breaks it at its hyphen.
function controllerName(name) { return el("span", { class: "name" }, name); }
function eventPlace(event) {
  const what = (eventWords[event.event] || [])[1];
  const name = controllerName(event.controller);
  if (event.port === null) return [name];
  return [name, `, ${what === "volume" ? "RAID port" : what === "disk" ? "disk port" : "port"} ${event.port}`];
}

// The detail of an event in words: a volume's level, an NVMe warning's bits by their meaning.
const warningBits = Object.keys(warningWords);
function eventDetail(event) {
  const warning = /^critical_warning 0x([0-9a-f]+)$/.exec(event.detail);
  if (warning) {
    const bits = parseInt(warning[1], 16);
    return [...Array(8).keys()].filter((bit) => bits & (1 << bit))
      .map((bit) => warningName(warningBits[bit] || `bit_${bit}`)).join("; ");
  }
  // A volume's events name it as "LEVEL NAME", a rebuild's first sight adds " rebuilt N%".
  const volume = /^(raid\d|span|level-\d+) ?(.*?)(?: rebuilt (\d+)%)?$/.exec(event.detail);
  if (volume && (eventWords[event.event] || [])[1] === "volume")
    return `${levelName(volume[1])} volume${volume[2] ? ` "${volume[2]}"` : ""}${volume[3] ? `, ${volume[3]} % rebuilt` : ""}`;
  return event.detail;
}

function stateClass(state) {
  if (["member", "normal", "free", "online", "passed"].includes(state)) return "state good";
  if (["spare", "rebuilding", "attribute at threshold"].includes(state)) return "state warn";
  if (["failed", "degraded", "failing"].includes(state)) return "state bad";
  return "state";
}

// A volume is being rebuilt when its state or one of its members says so.
function rebuilding(volume) {
  return volume.state === "rebuilding" || volume.members.some((m) => m.state === "rebuilding");
}

// A disk's temperature in °C, when the API reports one.
function temperature(disk) {
  const value = disk.temperature_celsius;
  return typeof value === "number" ? `${value} °C` : null;
}

// ---- Reading and changing -----------------------------------------------------------------------

// A route's path with its placeholders (CTRL, PORT, RPORT) filled in.
function routePath(name, values) {
  return routes[name].path.replace(/\b(CTRL|PORT|RPORT)\b/g, (word) => String(values[word]));
}

async function readRoutes() {
  if (routes) return;
  const index = await getJson("/api/v1");
  routes = Object.fromEntries(index.routes.map((route) => [route.name, route]));
}

async function read(name, values) { return getJson(routePath(name, values || {})); }

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || `${path}: ${response.status}`);
  return body;
}

// A change: the token from the field in the Authorization header, never in a cookie or the address.
async function change(name, values, body) {
  const token = document.getElementById("token").value.trim();
  if (!token) { alert("Give the service's token first."); return; }
  const response = await fetch(routePath(name, values), {
    method: routes[name].method, cache: "no-store",
    headers: { "Authorization": "Bearer " + token, "Content-Type": "application/json" },
    body: JSON.stringify(body || {}),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) alert(answer.error || `failed: ${response.status}`);
  load();
}

// As the tool asks on a terminal: destructive changes go on only for exactly "yes".
function confirmDestructive(action) {
  return window.prompt(`${action}? Type 'yes' to go on`) === "yes";
}

// ---- The controllers ----------------------------------------------------------------------------

// A table whose rows become labelled blocks on a narrow screen: each cell carries its column's name,
// and its content sits in one element so that the cell can lay label and value side by side. A row is
// its cells, and may be marked "absent" (a port without a disk): on a phone only its columns marked
// "keep" stay.
function listTable(kind, head, rows) {
  const table = el("table", { class: `list ${kind}` },
    el("thead", {}, el("tr", {}, ...head.map((h) => el("th", h.class ? { class: h.class } : {}, h.label)))));
  const body = el("tbody");
  for (const row of rows) {
    body.append(el("tr", row.absent ? { class: "absent" } : {}, ...row.cells.map((content, i) => {
      const attributes = { class: head[i].class || "" };
      if (head[i].label) attributes["data-label"] = head[i].label;
      return el("td", attributes, el("div", { class: "value" }, ...[].concat(content)));
    })));
  }
  table.append(body);
  return table;
}

function healthCell(smart) {
  if (!smart) return el("span", { class: "muted" }, "not read");
  const failing = smart.interface === "sata"
    ? smart.attributes.filter((a) => a.failing).map((a) => `${a.id} ${a.name} (value ${a.value}, threshold ${a.threshold})`)
    : (smart.smart_log.critical_warnings || []).map(warningName)
      .concat(smart.smart_log.percentage_used >= 100 ? [`rated life used up (${smart.smart_log.percentage_used} %)`] : []);
  return [el("span", { class: stateClass(smart.verdict) }, smart.verdict),
    failing.length ? el("div", { class: "failing" }, failing.join("; ")) : null];
}

function diskTable(controller, health) {
  const temperatures = controller.disks.some((d) => d.present && temperature(d) !== null);
  const head = [{ label: "Port", class: "num keep" }, { label: "State", class: "keep" }, { label: "Model" }, { label: "Serial", class: "code" },
    { label: "Size", class: "num" }];
  if (temperatures) head.push({ label: "Temperature", class: "num" });
  head.push({ label: "Health" });
  if (changesAllowed) head.push({ label: "", class: "actions" });
  const single = controller.volumes.length === 1 ? controller.volumes[0].raid_port : null;
  const rows = controller.disks.map((disk) => {
    const state = disk.spare_for !== null ? `spare for RAID port ${disk.spare_for}` : stateName(disk.state);
    const cells = [String(disk.port), el("span", { class: stateClass(disk.state) }, state),
      disk.present ? disk.model : "no disk", disk.present ? disk.serial : "—", disk.present ? bytes(disk.bytes) : "—"];
    if (temperatures) cells.push(disk.present ? temperature(disk) || "—" : "—");
    cells.push(disk.present ? healthCell(health[disk.port]) : "—");
    if (changesAllowed) {
      const actions = [];
      if (disk.present) actions.push(el("button", { onclick: () => {
        if (confirm(`Light the identify LED of disk port ${disk.port} of ${controller.name} for 10 seconds?`))
          change("identify", { CTRL: controller.name, PORT: disk.port }, { seconds: 10 });
      } }, "Identify"));
      if (disk.state === "free" && single !== null) actions.push(el("button", { onclick: () => {
        if (confirm(`Add disk port ${disk.port} as a spare for RAID port ${single} of ${controller.name}?`))
          change("spares", { CTRL: controller.name }, { ports: [disk.port], volume: single });
      } }, "Add as spare"));
      cells.push(actions);
    }
    return { cells, absent: !disk.present };
  });
  return listTable("disks", head, rows);
}

function rebuildCell(volume, rebuild) {
  if (!rebuilding(volume)) return el("span", { class: "muted" }, "—");
  const percent = rebuild ? rebuild.rebuild_percent : volume.rebuild_percent;
  const bar = el("span", { class: "bar", role: "progressbar", "aria-valuenow": percent, "aria-valuemin": 0,
    "aria-valuemax": 100, "aria-label": "rebuilt" }, el("span"));
  bar.firstChild.style.width = `${percent}%`;
  // The time left comes from the pace the service measured over its readings; until it has two, there is none.
  const left = rebuild && rebuild.seconds_left !== null
    ? `about ${timeLeft(rebuild.seconds_left)} left` : "time left known after the next reading";
  return [bar, el("span", { class: "rebuilt" }, `${percent} % rebuilt`), el("span", { class: "left" }, left)];
}

function volumeTable(controller, rebuilds) {
  if (controller.volumes.length === 0) return el("p", { class: "muted" }, "no volumes");
  const head = [{ label: "RAID port", class: "num" }, { label: "Name" }, { label: "Level" }, { label: "State" },
    { label: "Size", class: "num" }, { label: "Members" }, { label: "Rebuild", class: "rebuild" }];
  if (changesAllowed) head.push({ label: "", class: "actions" });
  const rows = controller.volumes.map((volume) => {
    const members = volume.members.map((m) => m.state === "online" ? `port ${m.port}` : `port ${m.port} (${stateName(m.state)})`);
    const cells = [String(volume.raid_port), volume.model || "—", levelName(volume.level),
      el("span", { class: stateClass(volume.state) }, stateName(volume.state)), bytes(volume.bytes),
      members.join(", ") || "—", rebuildCell(volume, rebuilds[volume.raid_port])];
    if (changesAllowed) cells.push(el("button", { class: "danger", onclick: () => {
      const action = `Delete the ${levelName(volume.level)} volume ${volume.model ? `"${volume.model}" ` : ""}` +
        `(${bytes(volume.bytes)}) at RAID port ${volume.raid_port} of ${controller.name}; the data on it is lost`;
      if (confirmDestructive(action))
        change("delete", { CTRL: controller.name, RPORT: volume.raid_port }, { confirm: "yes" });
    } }, "Delete"));
    return { cells };
  });
  return listTable("volumes", head, rows);
}

function createForm(controller) {
  const free = controller.disks.filter((d) => d.state === "free");
  if (free.length === 0) return null;
  const level = el("select", { "aria-label": "level" },
    ...["raid1", "raid0", "span", "raid5"].map((l) => el("option", { value: l }, levelName(l))));
  const boxes = free.map((d) => el("input", { type: "checkbox", value: d.port }));
  const name = el("input", { type: "text", maxlength: 32, placeholder: "name (optional)", "aria-label": "name" });
  return el("fieldset", { class: "create" }, el("legend", {}, "New volume"),
    el("label", { class: "field" }, "Level ", level),
    el("div", { class: "choices" }, ...free.map((d, i) => el("label", { class: "choice" }, boxes[i],
      el("span", {}, `port ${d.port} · ${d.model} · ${bytes(d.bytes)}`)))),
    controller.interface === "sata" ? el("label", { class: "field" }, "Name ", name) : null,
    el("button", { onclick: () => {
      const ports = boxes.filter((b) => b.checked).map((b) => Number(b.value));
      if (ports.length === 0) { alert("Choose the member disks."); return; }
      if (!confirm(`Create a ${levelName(level.value)} volume on ${controller.name} from disk ports ${ports.join(", ")}?`)) return;
      const body = { level: level.value, ports };
      if (controller.interface === "sata" && name.value) body.name = name.value;
      change("create", { CTRL: controller.name }, body);
    } }, "Create"));
}

async function controllerCard(controller) {
  const health = {}, rebuilds = {};
  await Promise.all(controller.disks.filter((d) => d.present).map(async (d) => {
    try { health[d.port] = await read("smart", { CTRL: controller.name, PORT: d.port }); } catch (e) { }
  }));
  await Promise.all(controller.volumes.filter(rebuilding).map(async (v) => {
    try { rebuilds[v.raid_port] = await read("rebuild", { CTRL: controller.name, RPORT: v.raid_port }); } catch (e) { }
  }));
  const card = el("section", { class: "card", "data-controller": controller.name },
    el("div", { class: "card-head" }, el("h2", {}, controllerName(controller.name)),
      el("span", { class: "meta" }, `${controllerKind(controller)} · drive ${controller.drive}`),
      changesAllowed ? el("button", { onclick: () => {
        if (confirm(`Mute the alarm of ${controller.name}?`)) change("alarm-mute", { CTRL: controller.name });
      } }, "Mute alarm") : null),
    el("h3", {}, "Disks"), diskTable(controller, health),
    el("h3", {}, "Volumes"), volumeTable(controller, rebuilds));
  if (changesAllowed) { const form = createForm(controller); if (form) card.append(form); }
  return card;
}

function showEvents(events) {
  const list = document.getElementById("events");
  list.replaceChildren(...events.slice().reverse().map((e) => el("li", { class: e.problem ? "problem" : "" },
    el("time", {}, new Date(e.time * 1000).toLocaleTimeString()), " ", el("strong", {}, eventName(e.event)), " · ",
    ...eventPlace(e), e.detail ? ` · ${eventDetail(e)}` : "")));
  document.getElementById("no-events").hidden = events.length > 0;
}

async function load() {
  if (loading) { again = true; return; }
  loading = true;
  try {
    await readRoutes();
    const [status, list] = await Promise.all([read("status"), read("controllers")]);
    changesAllowed = status.changes_allowed;
    document.getElementById("changes").hidden = !changesAllowed;
    const line = document.getElementById("status");
    line.className = status.refresh.ok ? "status" : "status bad";
    line.textContent = status.refresh.ok
      ? `${list.controllers.length} controller${list.controllers.length === 1 ? "" : "s"} · read ${Math.round(status.refresh.age_seconds)} s ago, every ${status.refresh.interval_seconds} s`
      : `the last reading failed: ${status.refresh.error}`;
    const cards = await Promise.all(list.controllers.map(controllerCard));
    document.getElementById("controllers").replaceChildren(...(cards.length ? cards : [el("p", { class: "muted" }, "no controller found")]));
    showEvents(status.events);
  } catch (error) {
    const line = document.getElementById("status");
    line.className = "status bad";
    line.textContent = `the service cannot be read: ${error.message}`;
  } finally {
    loading = false;
    if (again) { again = false; load(); }
  }
}

async function listen() {
  // Until the index is read, the stream is tried again as an EventSource would.
  try { await readRoutes(); } catch (error) { setTimeout(listen, 3000); return; }
  const stream = new EventSource(routePath("events", {}));
  stream.addEventListener("monitor", () => load());
  stream.addEventListener("refresh", () => load());
}

load();
listen();
