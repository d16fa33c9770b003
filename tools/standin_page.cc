#include "standin_page.h"

// Store and printer names come from outside, so the script only ever puts
// them into the page as text (textContent), never as markup.
const char kStandinPage[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tillwise (local stand-in)</title>
<style>
  body { margin: 0; background: #F8FAFC; color: #050D24; font-family: system-ui, "Segoe UI", sans-serif; }
  header { background: #0B1B3F; color: #F8FAFC; padding: 16px 24px; }
  header h1 { margin: 0; font-size: 20px; }
  header p { margin: 4px 0 0; color: #8DA2CE; font-size: 14px; }
  main { padding: 24px; max-width: 860px; }
  button { background: #FF6B3D; color: #F8FAFC; border: 0; border-radius: 6px; padding: 12px 22px; font-size: 16px; cursor: pointer; }
  button:disabled { opacity: 0.6; cursor: default; }
  #result { margin-left: 12px; }
  h2 { font-size: 16px; color: #0B1B3F; margin-top: 28px; }
  table { border-collapse: collapse; width: 100%; font-size: 14px; }
  th, td { text-align: left; padding: 6px 8px; border-bottom: 1px solid #8DA2CE; }
  .muted { color: #8DA2CE; }
</style>
</head>
<body>
<header>
  <h1 id="store">Tillwise</h1>
  <p>Local stand-in of the billing web app (127.0.0.1)</p>
</header>
<main>
  <button id="make" type="button">Make invoice</button><span id="result"></span>
  <h2>Print stations</h2>
  <table><thead><tr><th>#</th><th>Station</th><th>Last heartbeat</th></tr></thead><tbody id="stations"></tbody></table>
  <h2>Printers</h2>
  <table><thead><tr><th>#</th><th>Name</th><th>Type</th><th>Address</th><th>Auto-print</th></tr></thead><tbody id="printers"></tbody></table>
  <h2>Latest print jobs</h2>
  <table><thead><tr><th>Job</th><th>Source</th><th>Printer</th><th>Status</th><th>Error</th></tr></thead><tbody id="jobs"></tbody></table>
</main>
<script>
"use strict";
function row(cells) {
  const tr = document.createElement("tr");
  for (const c of cells) {
    const td = document.createElement("td");
    td.textContent = c === null || c === undefined ? "" : String(c);
    tr.appendChild(td);
  }
  return tr;
}
function fill(id, rows, empty) {
  const body = document.getElementById(id);
  body.replaceChildren();
  if (rows.length === 0) {
    const tr = row([empty]);
    tr.className = "muted";
    body.appendChild(tr);
  }
  for (const r of rows) body.appendChild(row(r));
}
async function refresh() {
  try {
    const res = await fetch("/demo/status");
    const env = await res.json();
    const d = env.data;
    document.getElementById("store").textContent = d.store;
    fill("stations", d.stations.map(s => [s.id, s.name, s.last_ping || "never"]), "No station yet: pair the print agent.");
    fill("printers", d.printers.map(p => [p.id, p.name, p.type, p.address, p.auto_print ? "yes" : "no"]), "No printer registered.");
    fill("jobs", d.jobs.map(j => [j.job_id, j.source + (j.ref_id === null ? "" : " " + j.ref_id), j.printer, j.status, j.error]), "No print job yet.");
  } catch (e) {
    // The stand-in was stopped; keep the last view.
  }
}
document.getElementById("make").addEventListener("click", async () => {
  const button = document.getElementById("make");
  const result = document.getElementById("result");
  button.disabled = true;
  try {
    const res = await fetch("/demo/invoice", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    const env = await res.json();
    result.textContent = env.status ? "Invoice " + env.data.invoice + " queued for printing." : env.message;
  } catch (e) {
    result.textContent = "The server did not answer.";
  }
  button.disabled = false;
  refresh();
});
refresh();
setInterval(refresh, 2000);
</script>
</body>
</html>
)PAGE";
