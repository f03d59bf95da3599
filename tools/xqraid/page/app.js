// The page of xqraid serve: the controllers with their disks, health and volumes from the JSON API,
// read anew whenever the event stream says the service refreshed, and the monitor's events as they
// come. Every text the controllers supplied is put in as text, never as markup.
"use strict";

const api = "/api/v1";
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

function duration(seconds) {
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60, s = whole % 60;
  const two = (n) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

function stateClass(state) {
  if (["member", "normal", "free", "online", "passed"].includes(state)) return "state good";
  if (["spare", "rebuilding", "attribute at threshold"].includes(state)) return "state warn";
  if (["failed", "degraded", "failing"].includes(state)) return "state bad";
  return "state";
}

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || `${path}: ${response.status}`);
  return body;
}

// A change: the token from the field in the Authorization header, never in a cookie or the address.
async function change(method, path, body) {
  const token = document.getElementById("token").value.trim();
  if (!token) { alert("Give the service's token first."); return; }
  const response = await fetch(api + path, {
    method, cache: "no-store",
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

function healthCell(smart) {
  if (!smart) return el("td", {}, el("span", { class: "muted" }, "not read"));
  const failing = smart.interface === "sata"
    ? smart.attributes.filter((a) => a.failing).map((a) => `${a.id} ${a.name} (${a.value}/${a.threshold})`)
    : (smart.smart_log.critical_warnings || []).concat(smart.smart_log.percentage_used >= 100 ? ["percentage_used"] : []);
  return el("td", {}, el("span", { class: stateClass(smart.verdict) }, smart.verdict),
    failing.length ? el("div", { class: "failing" }, failing.join(", ")) : null);
}

function diskTable(controller, health) {
  const head = ["Port", "State", "Model", "Serial", "Size", "Health"];
  const table = el("table", {}, el("thead", {}, el("tr", {}, ...head.map((h, i) =>
    el("th", i === 3 ? { class: "hide-narrow" } : {}, h)), changesAllowed ? el("th", {}, "") : null)));
  const body = el("tbody");
  const single = controller.volumes.length === 1 ? controller.volumes[0].raid_port : null;
  for (const disk of controller.disks) {
    const state = disk.spare_for !== null ? `spare of RPORT ${disk.spare_for}` : disk.state;
    const row = el("tr", {}, el("td", { class: "num" }, disk.port),
      el("td", {}, el("span", { class: stateClass(disk.state) }, state)),
      el("td", {}, disk.present ? disk.model : "—"),
      el("td", { class: "hide-narrow" }, disk.serial),
      el("td", { class: "num" }, disk.present ? bytes(disk.bytes) : ""),
      disk.present ? healthCell(health[disk.port]) : el("td"));
    if (changesAllowed) {
      const actions = el("td");
      if (disk.present) actions.append(el("button", { onclick: () => {
        if (confirm(`Light the identify LED of disk port ${disk.port} of ${controller.name} for 10 seconds?`))
          change("POST", `/controllers/${controller.name}/disks/${disk.port}/identify`, { seconds: 10 });
      } }, "Identify"), " ");
      if (disk.state === "free" && single !== null) actions.append(el("button", { onclick: () => {
        if (confirm(`Add disk port ${disk.port} as a spare of RAID port ${single} of ${controller.name}?`))
          change("POST", `/controllers/${controller.name}/spares`, { ports: [disk.port], volume: single });
      } }, "Add spare"));
      row.append(actions);
    }
    body.append(row);
  }
  table.append(body);
  return el("div", { class: "scroll" }, table);
}

function rebuildCell(volume, rebuild) {
  if (!volume.rebuilding) return el("td", { class: "muted" }, "—");
  const percent = rebuild ? rebuild.rebuild_percent : volume.rebuild_percent;
  const bar = el("span", { class: "bar", role: "progressbar", "aria-valuenow": percent, "aria-valuemin": 0,
    "aria-valuemax": 100 }, el("span"));
  bar.firstChild.style.width = `${percent}%`;
  const left = rebuild && rebuild.seconds_left !== null ? `, about ${duration(rebuild.seconds_left)} left` : "";
  return el("td", {}, bar, `${percent}%${left}`);
}

function volumeTable(controller, rebuilds) {
  if (controller.volumes.length === 0) return el("p", { class: "muted" }, "no volumes");
  const head = ["RPORT", "State", "Level", "Name", "Size", "Members", "Rebuild"];
  const table = el("table", {}, el("thead", {}, el("tr", {}, ...head.map((h) => el("th", {}, h)),
    changesAllowed ? el("th", {}, "") : null)));
  const body = el("tbody");
  for (const volume of controller.volumes) {
    const members = volume.members.map((m) => m.state === "online" ? `${m.port}` : `${m.port} (${m.state})`).join(", ");
    const row = el("tr", {}, el("td", { class: "num" }, volume.raid_port),
      el("td", {}, el("span", { class: stateClass(volume.state) }, volume.state)),
      el("td", {}, volume.level), el("td", {}, volume.model), el("td", { class: "num" }, bytes(volume.bytes)),
      el("td", {}, members || "—"), rebuildCell(volume, rebuilds[volume.raid_port]));
    if (changesAllowed) row.append(el("td", {}, el("button", { class: "danger", onclick: () => {
      const action = `delete RAID port ${volume.raid_port} of ${controller.name} (the data on that volume is lost)`;
      if (confirmDestructive(action))
        change("DELETE", `/controllers/${controller.name}/volumes/${volume.raid_port}`, { confirm: "yes" });
    } }, "Delete")));
    body.append(row);
  }
  table.append(body);
  return el("div", { class: "scroll" }, table);
}

function createForm(controller) {
  const free = controller.disks.filter((d) => d.state === "free");
  if (free.length === 0) return null;
  const level = el("select", { "aria-label": "level" }, ...["raid1", "raid0", "span", "raid5"].map((l) => el("option", { value: l }, l)));
  const boxes = free.map((d) => el("input", { type: "checkbox", value: d.port, "aria-label": `disk port ${d.port}` }));
  const name = el("input", { type: "text", maxlength: 32, placeholder: "name", "aria-label": "name" });
  return el("div", { class: "create" }, "New volume:", level, ...free.map((d, i) => el("label", {}, boxes[i], ` ${d.port}`)),
    controller.interface === "sata" ? name : null,
    el("button", { onclick: () => {
      const ports = boxes.filter((b) => b.checked).map((b) => Number(b.value));
      if (ports.length === 0) { alert("Choose the member disks."); return; }
      if (!confirm(`Create a ${level.value} volume on ${controller.name} from disk ports ${ports.join(",")}?`)) return;
      const body = { level: level.value, ports };
      if (controller.interface === "sata" && name.value) body.name = name.value;
      change("POST", `/controllers/${controller.name}/volumes`, body);
    } }, "Create"));
}

async function controllerCard(controller) {
  const health = {}, rebuilds = {};
  await Promise.all(controller.disks.filter((d) => d.present).map(async (d) => {
    try { health[d.port] = await getJson(`${api}/controllers/${controller.name}/disks/${d.port}/smart`); } catch (e) { }
  }));
  await Promise.all(controller.volumes.filter((v) => v.rebuilding).map(async (v) => {
    try { rebuilds[v.raid_port] = await getJson(`${api}/controllers/${controller.name}/volumes/${v.raid_port}/rebuild`); } catch (e) { }
  }));
  const card = el("section", { class: "card", "data-controller": controller.name },
    el("div", { class: "card-head" }, el("h2", {}, controller.name),
      el("span", { class: "meta" }, `${controller.chip} · ${controller.interface} · drive ${controller.drive}`),
      changesAllowed ? el("button", { onclick: () => {
        if (confirm(`Mute the alarm of ${controller.name}?`)) change("POST", `/controllers/${controller.name}/alarm/mute`);
      } }, "Mute alarm") : null),
    el("h3", {}, "Disks"), diskTable(controller, health),
    el("h3", {}, "Volumes"), volumeTable(controller, rebuilds));
  if (changesAllowed) { const form = createForm(controller); if (form) card.append(form); }
  return card;
}

function showEvents(events) {
  const list = document.getElementById("events");
  list.replaceChildren(...events.slice().reverse().map((e) => el("li", { class: e.problem ? "problem" : "" },
    `${new Date(e.time * 1000).toLocaleTimeString()} ${e.event} ${e.controller} ${e.port === null ? "-" : e.port} ${e.detail}`)));
  document.getElementById("no-events").hidden = events.length > 0;
}

async function load() {
  if (loading) { again = true; return; }
  loading = true;
  try {
    const [status, list] = await Promise.all([getJson(`${api}/status`), getJson(`${api}/controllers`)]);
    changesAllowed = status.changes_allowed;
    document.getElementById("changes").hidden = !changesAllowed;
    const line = document.getElementById("status");
    line.className = status.refresh.ok ? "status" : "status bad";
    line.textContent = status.refresh.ok
      ? `${list.controllers.length} controller${list.controllers.length === 1 ? "" : "s"} · refreshed ${Math.round(status.refresh.age_seconds)} s ago, every ${status.refresh.interval_seconds} s`
      : `refresh failed: ${status.refresh.error}`;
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

function listen() {
  const stream = new EventSource(`${api}/events`);
  stream.addEventListener("monitor", () => load());
  stream.addEventListener("refresh", () => load());
}

load();
listen();
