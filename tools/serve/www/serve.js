// The page of vozaz-serve: one source file (main.c) in a CodeMirror editor,
// compiled or run through the server's API, the answer spread over four tabs.
// The diagnostics mark their lines in the gutter and move the cursor to their
// place when clicked; a shared link carries the source (and the target and
// standard input) in the URL's fragment, which never reaches the server.
"use strict";

const FILE_NAME = "main.c";
const DEFAULT_SOURCE = '#include <stdio.h>\n\nint main(void) {\n    printf("Hello, OMU-OS!\\n");\n    return 0;\n}\n';

const $ = (id) => document.getElementById(id);

const editor = CodeMirror.fromTextArea($("source"), {
  mode: "text/x-csrc",
  lineNumbers: true,
  matchBrackets: true,
  indentUnit: 4,
  gutters: ["diag-gutter", "CodeMirror-linenumbers"],
  extraKeys: {
    "Ctrl-Enter": () => compile(false),
    "Shift-Ctrl-Enter": () => compile(true),
  },
});

let marks = [];  // the underlines of the last answer's diagnostics

//
// Tabs and status
//

function showTab(name) {
  for (const button of document.querySelectorAll("#tabs button")) {
    const selected = button.dataset.tab === name;
    button.setAttribute("aria-selected", selected);
    $("tab-" + button.dataset.tab).hidden = !selected;
  }
}

function setStatus(text, failed) {
  $("status").textContent = text;
  $("status").className = failed ? "failed" : "";
}

//
// Diagnostics
//

// The compiler counts columns in bytes from 1; the editor in characters
// (UTF-16 units) from 0.
function charOfColumn(lineText, column) {
  const bytes = new TextEncoder().encode(lineText);
  return new TextDecoder().decode(bytes.slice(0, Math.max(0, column - 1))).length;
}

function placeOf(d) {
  if (d.file !== FILE_NAME || !d.line || d.line > editor.lineCount()) return null;
  const line = d.line - 1;
  return { line, ch: charOfColumn(editor.getLine(line), d.column) };
}

function clearDiagnostics() {
  editor.clearGutter("diag-gutter");
  for (const m of marks) m.clear();
  marks = [];
  $("diagnostics").replaceChildren();
  $("diag-count").textContent = "";
  $("diag-none").hidden = false;
}

function markInEditor(d) {
  const at = placeOf(d);
  if (!at) return;
  const kind = d.severity === "error" ? "error" : "warning";
  const old = editor.lineInfo(at.line).gutterMarkers;
  if (!(old && old["diag-gutter"] && kind === "warning")) {  // an error's marker stays
    const marker = document.createElement("span");
    marker.className = "diag-marker diag-marker-" + kind;
    marker.title = d.message;
    editor.setGutterMarker(at.line, "diag-gutter", marker);
  }
  marks.push(editor.markText(at, { line: at.line, ch: at.ch + 1 }, { className: "diag-spot-" + kind }));
}

function diagnosticItem(d) {
  const li = document.createElement("li");
  const where = d.file ? `${d.file}:${d.line}:${d.column}: ` : "vozaz: ";
  const sev = document.createElement("span");
  sev.className = "severity-" + d.severity;
  sev.textContent = d.severity;
  li.append(where, sev, ": " + d.message);
  const at = placeOf(d);
  if (at) {
    li.classList.add("at-place");
    li.addEventListener("click", (event) => {
      event.stopPropagation();
      editor.focus();
      editor.setCursor(at);
    });
  }
  return li;
}

function showDiagnostics(list) {
  clearDiagnostics();
  for (const d of list) {
    const li = diagnosticItem(d);
    if (d.notes && d.notes.length) {
      const notes = document.createElement("ul");
      for (const n of d.notes) notes.append(diagnosticItem(n));
      li.append(notes);
    }
    $("diagnostics").append(li);
    markInEditor(d);
  }
  $("diag-none").hidden = list.length > 0;
  $("diag-count").textContent = list.length ? `(${list.length})` : "";
}

//
// Answers
//

function sizes(a) {
  return `${a.code_size} bytes code, ${a.data_size} bytes data, ${a.bss_size} zero-filled`;
}

function runSummary(run) {
  const parts = [];
  if (run.status === "exited") parts.push(`exited with status ${run.exit_status}`);
  else parts.push(run.message);
  if (run.instructions !== null) parts.push(`${run.instructions} steps`);
  parts.push(`${run.time_ms} ms`);
  return parts.join(" · ");
}

function listingText(text, cut, what) {
  if (text === null || text === undefined) return `(no ${what}: the program did not compile)`;
  return cut ? text + `\n[${what} cut at the server's output limit]` : text;
}

function showAnswer(a, ran) {
  showDiagnostics(a.diagnostics);
  $("listing").textContent = listingText(a.listing, a.listing_cut, "listing");
  $("disassembly").textContent = listingText(a.disassembly, a.disassembly_cut, "disassembly");
  const summary = $("summary");
  $("stdout").textContent = "";
  $("stderr").textContent = "";
  if (a.status !== "ok") {
    summary.textContent = "Did not compile: " + a.message;
    summary.className = "bad";
    showTab(a.diagnostics.length ? "diagnostics" : "output");
    return;
  }
  if (!ran) {
    summary.textContent = `Compiled for ${a.target}: ${sizes(a)}.`;
    summary.className = "";
    showTab(a.diagnostics.length ? "diagnostics" : "output");
    return;
  }
  summary.textContent = runSummary(a.run);
  summary.className = a.run.status === "exited" && a.run.exit_status === 0 ? "" : "bad";
  $("stdout").textContent = a.run.stdout;
  $("stderr").textContent = a.run.stderr;
  showTab("output");
}

async function compile(run) {
  const body = {
    source: [{ name: FILE_NAME, text: editor.getValue() }],
    target: $("target").value || "vm",
    listing: true,
  };
  if (run) body.stdin = $("stdin").value;
  setStatus(run ? "Running…" : "Compiling…", false);
  for (const b of [$("compile"), $("run")]) b.disabled = true;
  try {
    const response = await fetch(run ? "api/run" : "api/compile", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      setStatus(answer.error || `the server answered ${response.status}`, true);
      return;
    }
    showAnswer(answer, run);
    setStatus("Done.", false);
  } catch (err) {
    setStatus("No answer from the server: " + err.message, true);
  } finally {
    for (const b of [$("compile"), $("run")]) b.disabled = false;
  }
}

//
// Targets and examples
//

async function loadTargets() {
  const { targets } = await (await fetch("api/targets")).json();
  const select = $("target");
  for (const t of targets) {
    const option = new Option(`${t.display_name} (${t.name})${t.runs ? "" : t.compiles ? ", compile only" : ""}`, t.name);
    option.disabled = !t.compiles;
    if (t.message) option.title = t.message;
    select.append(option);
  }
}

let examples = [];

async function loadExamples() {
  examples = (await (await fetch("api/examples")).json()).examples;
  for (const e of examples) $("examples").append(new Option(e.name, e.name));
}

function useExample(name) {
  const e = examples.find((x) => x.name === name);
  if (!e) return;
  editor.setValue(e.text);
  $("stdin").value = e.stdin;
  clearDiagnostics();
}

//
// Shared links: #target=vm&stdin=...&src=... with the texts in base64url of their UTF-8
//

function toBase64Url(text) {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}

function shareLink() {
  const params = new URLSearchParams({ target: $("target").value || "vm" });
  if ($("stdin").value) params.set("stdin", toBase64Url($("stdin").value));
  params.set("src", toBase64Url(editor.getValue()));
  const url = location.href.split("#")[0] + "#" + params.toString();
  history.replaceState(null, "", url);
  const field = $("share-link");
  field.value = url;
  field.hidden = false;
  field.select();
  if (navigator.clipboard) navigator.clipboard.writeText(url).catch(() => {});
  setStatus("Link ready: copy it from the field.", false);
}

// True when the fragment held a program.
function loadFromFragment() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (!params.has("src")) return false;
  try {
    editor.setValue(fromBase64Url(params.get("src")));
    $("stdin").value = params.has("stdin") ? fromBase64Url(params.get("stdin")) : "";
  } catch (err) {
    setStatus("The link's source is damaged.", true);
    return false;
  }
  const target = params.get("target");
  if (target && [...$("target").options].some((o) => o.value === target && !o.disabled)) $("target").value = target;
  clearDiagnostics();
  return true;
}

//
// Start
//

async function start() {
  for (const button of document.querySelectorAll("#tabs button"))
    button.addEventListener("click", () => showTab(button.dataset.tab));
  $("compile").addEventListener("click", () => compile(false));
  $("run").addEventListener("click", () => compile(true));
  $("share").addEventListener("click", shareLink);
  $("examples").addEventListener("change", (e) => useExample(e.target.value));
  window.addEventListener("hashchange", loadFromFragment);
  try {
    await Promise.all([loadTargets(), loadExamples()]);
  } catch (err) {
    setStatus("Cannot reach the server: " + err.message, true);
  }
  if (!loadFromFragment()) editor.setValue(DEFAULT_SOURCE);
  document.body.dataset.ready = "true";
}

window.vozazPage = { editor };
start();
