// Drives every knowledge-base tool of the built agent server with the official MCP client,
// over a copy of the demo vault in a temporary folder, with the generated embedding model and
// a fake language-model service on loopback. QUILLMERE_DESKTOP_BIN names the executable,
// QUILLMERE_TEST_MODELS_DIR the generated model cache.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, utimesSync } from "node:fs";
import { basename, join } from "node:path";
import http from "node:http";
import { bin, demoKb, serverEnvOf, startServer } from "./demo_kb.mjs";

const kb = demoKb("qm-kb-");
const { root, vault, data } = kb;

const NOTE_COUNT = 12;
const API_KEY = "test-key-7f3a";
const usageFile = join(root, "home", "usage.jsonl");

function serverEnv(extra = {}) {
  return serverEnvOf(kb, {
    QUILLMERE_MCP_AUDIT: join(root, "home", "audit.jsonl"),
    QUILLMERE_MCP_USAGE: usageFile,
    ...extra,
  });
}

function connect(extraEnv = {}, args = []) {
  return startServer({ env: serverEnv(extraEnv), args: ["mcp", ...args], clientName: "quillmere-kb-test" });
}

// Every JSON object the server writes has its keys in ascending byte order, at every level.
function assertSortedKeys(value, where) {
  if (Array.isArray(value)) return value.forEach((v) => assertSortedKeys(v, where));
  if (value === null || typeof value !== "object") return;
  const keys = Object.keys(value);
  assert.deepEqual(keys, [...keys].sort(), `keys of ${where}`);
  for (const k of keys) assertSortedKeys(value[k], `${where}.${k}`);
}

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, name);
  assert.equal(result.content[0].type, "text", name);
  if (result.structuredContent !== undefined) assertSortedKeys(result.structuredContent, name);
  return { text: result.content[0].text, structured: result.structuredContent, isError: result.isError === true };
}

async function ok(client, name, args = {}) {
  const r = await call(client, name, args);
  assert.equal(r.isError, false, `${name} failed: ${r.text}`);
  return r;
}

async function refused(client, name, args = {}) {
  const r = await call(client, name, args);
  assert.equal(r.isError, true, `${name} should fail, got: ${r.text}`);
  assert.equal(r.structured, undefined);
  return r.text;
}

const chars = (s) => Array.from(s);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const lastJsonLine = (file) => JSON.parse(readFileSync(file, "utf8").trim().split("\n").at(-1));
const readOrEmpty = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");

// 1-based line of a character offset, counting only line feeds.
function lineOf(content, offset) {
  return chars(content).slice(0, Math.max(0, offset)).filter((c) => c === "\n").length + 1;
}

// A fake OpenAI-style chat service: it cites the evidence block that contains `cite`, plus a
// marker that names no source, and reports token usage.
class FakeLlm {
  constructor() {
    this.requests = [];
    this.cite = "1:5:5";
    this.server = http.createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        this.requests.push({ method: req.method, url: req.url, headers: req.headers, body: JSON.parse(body || "null") });
        if (req.method !== "POST" || req.url !== "/v1/chat/completions") {
          res.writeHead(404).end();
          return;
        }
        const user = body ? JSON.parse(body).messages.findLast((m) => m.role === "user").content : "";
        const blocks = user.split(/(?=^\[S\d+\]\n)/m);
        const hit = blocks.find((b) => b.includes(this.cite));
        const id = hit ? hit.match(/^\[(S\d+)\]/)[1] : "S1";
        const answer = `Feed the starter once a day at a 1:5:5 ratio [${id}]. It also likes rye [S99].`;
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({
          id: "chatcmpl-test",
          object: "chat.completion",
          model: "fake-chat",
          choices: [{ index: 0, message: { role: "assistant", content: answer }, finish_reason: "stop" }],
          usage: { prompt_tokens: 321, completion_tokens: 45, total_tokens: 366 },
        }));
      });
    });
  }
  async start() {
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    return `http://127.0.0.1:${this.server.address().port}/v1`;
  }
  stop() {
    return new Promise((resolve) => this.server.close(resolve));
  }
}

describe("knowledge-base tools on a writable server with a language model", () => {
  const llm = new FakeLlm();
  let client;

  before(async () => {
    const baseUrl = await llm.start();
    client = await connect({
      LLM_BASE_URL: baseUrl,
      LLM_MODEL: "fake-chat",
      LLM_API_KEY: API_KEY,
      QUILLMERE_MCP_ALLOW_WRITE: "1",
      QUILLMERE_MCP_ALLOW_MAINTENANCE: "1",
      QUILLMERE_MCP_WRITE_ALLOW: "tech",
    });
  });
  after(async () => {
    await client?.close();
    await llm.stop();
  });

  async function searchPaths(query, extra = {}) {
    const { structured } = await ok(client, "search_kb", { query, ...extra });
    return structured.hits.map((h) => h.path);
  }

  test("ingest_now indexes the vault, and a second run skips every note", async () => {
    const first = await ok(client, "ingest_now");
    assert.equal(first.structured, undefined);
    assert.match(first.text, new RegExp(
      `^ingest complete \\(\\d+ ms\\): scanned ${NOTE_COUNT}, created ${NOTE_COUNT}, replaced 0, skipped 0, archived 0\\n` +
      "index: chunks written [1-9]\\d*, embedded [1-9]\\d*, vector rows [1-9]\\d*, BM25 docs [1-9]\\d*, vector index .+\\n" +
      "tip: use search_kb to confirm the new content is searchable\\.$"));
    const second = await ok(client, "ingest_now");
    assert.match(second.text,
      new RegExp(`^ingest complete \\(\\d+ ms\\): scanned ${NOTE_COUNT}, created 0, replaced 0, skipped ${NOTE_COUNT}, archived 0\\n`));
  });

  test("index_status reports the counts, the models and the last run", async () => {
    const { text, structured } = await ok(client, "index_status");
    assert.equal(structured.documents, NOTE_COUNT);
    assert.ok(structured.chunks >= NOTE_COUNT);
    assert.equal(structured.indexed, structured.chunks);
    assert.equal(structured.pending, 0);
    assert.equal(structured.errors, 0);
    assert.equal(structured.embedding_model, "bge-small-zh-v1.5");
    assert.equal(structured.llm_model, "fake-chat");
    assert.equal(typeof structured.last_ingest.started_at, "string");
    assert.equal(typeof structured.last_ingest.finished_at, "string");
    const s = structured;
    assert.equal(text,
      `documents ${s.documents}; chunks ${s.chunks} (indexed ${s.indexed}, pending 0, failed 0)\n` +
      `index version ${s.index_version}; model bge-small-zh-v1.5 (${s.embedding_dim} dims)\n` +
      `last ingest: ${s.last_ingest.started_at} -> ${s.last_ingest.finished_at}\n` +
      `last ingest status: ${s.last_ingest.status}\n` +
      "the index is up to date.");
  });

  test("search_kb finds the note that holds the answer, with its lines", async () => {
    const { text, structured } = await ok(client, "search_kb", { query: "sourdough starter feeding ratio", limit: 3 });
    assert.equal(structured.query, "sourdough starter feeding ratio");
    assert.equal(structured.view, "all");
    assert.equal(structured.mode, "hybrid");
    assert.ok(structured.hits.length >= 1 && structured.hits.length <= 3);
    const top = structured.hits[0];
    assert.equal(top.path, "cooking/sourdough.md");
    assert.equal(top.title, "Sourdough bread");
    assert.equal(top.stage, "digest");
    assert.deepEqual(top.tags, ["baking", "bread"]);
    assert.equal(top.rank, 1);
    const content = readFileSync(join(vault, "cooking", "sourdough.md"), "utf8");
    assert.equal(top.line_start, lineOf(content, top.char_start));
    assert.equal(top.line_end, lineOf(content, top.char_end - 1));
    assert.ok(top.text.includes("1:5:5"));
    assert.ok(text.startsWith("query: sourdough starter feeding ratio\nevidence: "), text);
    assert.ok(text.includes(`\n\n\n[1] Sourdough bread\n    path: cooking/sourdough.md (note, digest)\n` +
      `    lines: ${top.line_start}-${top.line_end}\n    chunk_id: ${top.chunk_id}\n`), text);

    assert.equal((await searchPaths("心率区间 最大心率 静息心率"))[0], "fitness/心率区间.md");
    assert.equal((await searchPaths("手冲咖啡 粉水比 水温"))[0], "cooking/pour-over-coffee.md");
  });

  test("search_kb honours scope, view and snippet_chars", async () => {
    const scoped = await searchPaths("backup snapshots", { scope: "tech" });
    assert.ok(scoped.length > 0);
    assert.ok(scoped.every((p) => p.startsWith("tech/")), scoped.join(", "));

    const { structured } = await ok(client, "search_kb", { query: "my view on code review", view: "my_opinion_lib" });
    assert.ok(structured.hits.length > 0);
    assert.ok(structured.hits.every((h) => h.stage === "opinion"));
    assert.equal(structured.hits[0].path, "tech/code-review.md");

    const bare = await ok(client, "search_kb", { query: "home network router", snippet_chars: 0 });
    assert.ok(bare.structured.hits.every((h) => h.text === ""));
    assert.ok(!bare.text.includes("    snippet: "));
  });

  test("search_kb without evidence says so and offers alternatives", async () => {
    const { text, structured } = await ok(client, "search_kb", { query: "zqxv wplk qmrt brnf xjkl" });
    assert.equal(structured.evidence, "no_evidence");
    assert.deepEqual(structured.hits, []);
    assert.deepEqual(structured.suggested_queries, ["zqxv wplk qmrt brnf", "zqxv wplk"]);
    assert.ok(text.endsWith("\nno chunk met the evidence threshold - the knowledge base has nothing relevant; do not invent an answer." +
      "\ntry these alternatives: zqxv wplk qmrt brnf | zqxv wplk"), text);
  });

  test("ask_kb answers through the language model with checked citations and records the tokens", async () => {
    const before = llm.requests.length;
    const { text, structured } = await ok(client, "ask_kb", { question: "What ratio do I feed my sourdough starter?" });
    assert.equal(structured, undefined);
    const calls = llm.requests.slice(before);
    assert.equal(calls.length, 1);
    assert.equal(calls[0].headers.authorization, `Bearer ${API_KEY}`);
    assert.equal(calls[0].body.model, "fake-chat");
    assert.ok(calls[0].body.messages.at(-1).content.includes("1:5:5"), "the evidence reaches the model");

    const lines = text.split("\n");
    assert.equal(lines[0], "question: What ratio do I feed my sourdough starter?");
    assert.equal(lines[1], "result: answered (evidence strong)");
    assert.ok(text.includes("\nFeed the starter once a day at a 1:5:5 ratio [1]."), text);
    assert.ok(!text.includes("[S99]") && !text.includes("[S1]"), text);
    assert.match(text, /\nsources:\n(  \[\d+\] .+\n)+/);
    assert.match(text, /\n  \[\d+\] Sourdough bread \(cooking\/sourdough\.md\)\n/);
    assert.ok(text.endsWith("\nnote: the model cited non-existent markers S99; the backend removed them.\n"), text);

    const usage = lastJsonLine(usageFile);
    assert.equal(usage.tool, "ask_kb");
    assert.equal(usage.tokens, 366);
  });

  test("ask_kb refuses without a model call when the knowledge base has nothing", async () => {
    const before = llm.requests.length;
    const { text } = await ok(client, "ask_kb", { question: "zqxv wplk", lang: "en" });
    assert.equal(llm.requests.length, before);
    assert.equal(text, "question: zqxv wplk\nresult: not enough evidence in the knowledge base; refused (evidence none)\n" +
      "\nI couldn't find enough evidence in your knowledge base to answer this question.\n");
  });

  test("read_doc returns a note in character windows with its modification time", async () => {
    const rel = "cooking/红烧肉.md";
    const content = readFileSync(join(vault, rel), "utf8");
    const total = chars(content).length;
    let offset = 0;
    let joined = "";
    for (;;) {
      const { text, structured } = await ok(client, "read_doc", { path: rel, offset, limit: 40 });
      const end = Math.min(offset + 40, total);
      const truncated = offset + 40 < total;
      assert.deepEqual(structured, {
        mtime_ms: Math.trunc(statSync(join(vault, rel)).mtimeMs),
        next_offset: truncated ? end : null,
        offset,
        path: rel,
        returned_chars: end - offset,
        text: chars(content).slice(offset, end).join(""),
        total_chars: total,
        truncated,
      });
      assert.equal(text, `file: ${rel}\nchars: ${offset}-${end} / ${total}` +
        (truncated ? `(truncated; pass offset=${end} to continue)` : "") + "\n\n" + structured.text);
      joined += structured.text;
      if (!truncated) break;
      offset = structured.next_offset;
    }
    assert.equal(joined, content);

    const beyond = await ok(client, "read_doc", { path: rel, offset: total + 5 });
    assert.equal(beyond.structured.offset, total);
    assert.equal(beyond.structured.returned_chars, 0);
    assert.equal(await refused(client, "read_doc", { path: "../secret.md" }),
      "paths must not contain `..` (escaping the vault is not allowed)");
    assert.match(await refused(client, "read_doc", { path: "cooking/missing.md" }), /^file does not exist or is not readable: /);
  });

  test("list_scope describes the knowledge base, the mode, the tools and the budget", async () => {
    const { text, structured } = await ok(client, "list_scope");
    const tools = ["search_kb", "ask_kb", "read_doc", "list_scope", "index_status", "ingest_now",
      "reindex", "archive_doc", "restore_doc", "forget_doc", "remember", "append_note", "append_to_doc"];
    assert.deepEqual(structured.tools, tools);
    assert.equal(structured.documents, NOTE_COUNT);
    assert.equal(structured.llm_model, "fake-chat");
    assert.deepEqual(structured.paths, {
      inbox: join(vault, ".inbox"),
      inbox_archive: join(vault, ".inbox-archive"),
      vault,
      write_dir: join(vault, "_inbox_mcp"),
    });
    assert.deepEqual({ ...structured.mode, summary: undefined }, { maintenance: true, read_only: false, summary: undefined, write: true });
    assert.equal(structured.budget.daily_limit, 100000);
    assert.ok(structured.budget.used_today >= 366);
    assert.equal(structured.budget.daily_left, 100000 - structured.budget.used_today);
    assert.ok(text.startsWith(`knowledge base: ${vault}\nwrite dir: ${join(vault, "_inbox_mcp")}\n`), text);
    assert.ok(text.includes("\nLLM: fake-chat\n\nviews: all / my_opinion_lib"), text);
    assert.ok(text.endsWith(`\navailable tools: ${tools.join(", ")}`), text);
  });

  let remembered;

  test("remember writes a new note, logs it and makes it searchable at once", async () => {
    const { text, structured } = await ok(client, "remember", {
      text: "\n  The derailleur hanger of the gravel bike is part DH-117.  \n",
      tags: ["bike", 'say "hi"', "  "],
    });
    remembered = structured.path;
    assert.match(remembered, /^_inbox_mcp\/\d{4}-\d{2}-\d{2}-\d{6}(-\d+)?\.md$/);
    const bytes = readFileSync(join(vault, remembered));
    assert.equal(structured.bytes, bytes.length);
    assert.equal(structured.sha256, sha256(bytes));
    assert.match(bytes.toString("utf8"), new RegExp(
      "^---\\nknowledge_stage: raw\\nsource: agent-mcp\\ncreated_at: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\n" +
      "tags:\\n  - 'bike'\\n  - 'say  hi'\\n---\\n\\nThe derailleur hanger of the gravel bike is part DH-117\\.\\n$"));
    assert.ok(text.startsWith(`remembered ${remembered} (${bytes.length} bytes, sha256 ${structured.sha256.slice(0, 12)})\ningest complete (`), text);
    assert.ok(text.includes(": scanned 13, created 1,"), text);

    const log = lastJsonLine(join(vault, "_inbox_mcp", "_mcp_audit.jsonl"));
    assert.deepEqual(Object.keys(log), ["at", "bytes", "path", "sha256", "tool"]);
    assert.deepEqual({ ...log, at: undefined }, { at: undefined, bytes: bytes.length, path: remembered, sha256: structured.sha256, tool: "remember" });

    assert.ok((await searchPaths("derailleur hanger DH-117")).includes(remembered));
  });

  test("append_note appends a marked block to a note of the write folder", async () => {
    const name = basename(remembered);
    const before = readFileSync(join(vault, remembered), "utf8");
    const { text, structured } = await ok(client, "append_note", { path: name, text: "Ordered a spare on 2025-12-10." });
    const after = readFileSync(join(vault, remembered), "utf8");
    assert.ok(after.startsWith(before));
    const block = after.slice(before.length);
    assert.match(block, /^\n\n<!-- mcp append \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} -->\nOrdered a spare on 2025-12-10\.\n$/);
    assert.deepEqual(structured, { bytes: Buffer.byteLength(block), path: remembered, sha256: sha256(block) });
    assert.ok(text.startsWith(`appended ${remembered} (`), text);

    // The path remember reports, from the vault, names the same note.
    const again = await ok(client, "append_note", { path: remembered, text: "Fitted on 2025-12-12." });
    assert.equal(again.structured.path, remembered);
    assert.ok(readFileSync(join(vault, remembered), "utf8").endsWith(" -->\nFitted on 2025-12-12.\n"));
    assert.equal(await refused(client, "append_note", { path: "_inbox_mcp/missing.md", text: "x" }),
      "target does not exist: _inbox_mcp/missing.md (append_note only appends to existing notes; use remember to create one)");
  });

  test("append_to_doc refuses a stale modification time and appends with the current one", async () => {
    const rel = "tech/sqlite-notes.md";
    const file = join(vault, rel);
    const mtime = Date.UTC(2025, 0, 2, 3, 4, 5, 500);
    utimesSync(file, mtime / 1000, mtime / 1000);
    const original = readFileSync(file, "utf8");
    assert.equal((await ok(client, "read_doc", { path: rel })).structured.mtime_ms, mtime);

    assert.equal(await refused(client, "append_to_doc", { path: rel, text: "stale", expected_mtime_ms: mtime - 3 }),
      `the file changed (expected mtime=${mtime - 3}, actual ${mtime}). Call read_doc again for the latest content and mtime before appending`);
    assert.equal(readFileSync(file, "utf8"), original);

    const { text, structured } = await ok(client, "append_to_doc",
      { path: rel, text: "- `PRAGMA optimize;` before closing a long-lived connection.", expected_mtime_ms: mtime + 2 });
    const block = readFileSync(file, "utf8").slice(original.length);
    assert.match(block, /^\n\n<!-- mcp append_to_doc \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} -->\n- `PRAGMA optimize;` before closing a long-lived connection\.\n$/);
    assert.deepEqual(structured, { bytes: Buffer.byteLength(block), mode: "append_to_doc", path: rel, sha256: sha256(block) });
    assert.ok(text.startsWith(`appended to the existing note ${rel} (`), text);
    assert.equal(lastJsonLine(join(vault, "_inbox_mcp", "_mcp_audit.jsonl")).tool, "append_to_doc");

    assert.equal(await refused(client, "append_to_doc", { path: "cooking/sourdough.md", text: "x" }),
      "refusing to write cooking/sourdough.md: it is neither inside the inbox _inbox_mcp/ nor listed in mcp.json write_allow_paths. Add its directory to the allowlist first");
  });

  test("archive_doc, forget_doc and restore_doc change what search finds", async () => {
    const rel = "travel/京都行程.md";
    const query = "京都行程 伏见稻荷大社 东福寺";
    assert.ok((await searchPaths(query)).includes(rel));

    const wording = { archive_doc: ["archived", "archived"], forget_doc: ["marked deleted (soft delete; recoverable)", "deleted"], restore_doc: ["restored", "active"] };
    for (const tool of ["archive_doc", "restore_doc", "forget_doc", "restore_doc"]) {
      const { text, structured } = await ok(client, tool, { path: rel });
      const [verb, state] = wording[tool];
      assert.equal(structured.path, rel);
      assert.equal(structured.title, "京都行程（2025 年 11 月）");
      assert.equal(structured.lifecycle, state);
      assert.ok(structured.chunks >= 1);
      assert.equal(text, `${verb}: ${structured.title} (${rel}); chunks affected: ${structured.chunks}; current state: ${state}`);
      assert.equal((await searchPaths(query)).includes(rel), state === "active", `${tool} then search`);
    }
    assert.equal(await refused(client, "archive_doc", { path: "travel/nowhere.md" }),
      "Invalid data: note not found in the knowledge base: travel/nowhere.md (the path must be relative to the vault root, e.g. notes/xxx.md)");
  });

  test("reindex rebuilds the indexes from the stored chunks", async () => {
    const status = (await ok(client, "index_status")).structured;
    const { text, structured } = await ok(client, "reindex");
    assert.deepEqual(Object.keys(structured), ["bm25_docs", "elapsed_ms", "embedded", "indexed", "reset_chunks", "vector_rows"]);
    const n = structured.reset_chunks;
    assert.equal(n, status.chunks);
    assert.deepEqual({ ...structured, elapsed_ms: 0 }, { bm25_docs: n, elapsed_ms: 0, embedded: n, indexed: n, reset_chunks: n, vector_rows: n });
    assert.match(text, new RegExp(
      `^reindex complete \\(\\d+ ms\\): reset ${n} chunks, index: chunks written ${n}, embedded ${n}, vector rows ${n}, BM25 docs ${n}, vector index .+\\n` +
      "note: retrieval was briefly unavailable during the rebuild; verify again with search_kb\\.$"));
    assert.equal((await searchPaths("sourdough starter feeding ratio"))[0], "cooking/sourdough.md");
  });
});

describe("the same knowledge base without a language model and with the switches off", () => {
  test("ask_kb gives the retrieval results and writes no usage line", async () => {
    const client = await connect();
    try {
      const ledger = readOrEmpty(usageFile);
      const { text } = await ok(client, "ask_kb", { question: "What ratio do I feed my sourdough starter?" });
      assert.ok(text.startsWith("question: What ratio do I feed my sourdough starter?\n" +
        "result: no LLM configured; retrieval results below (evidence strong)\n" +
        "note: LLM is not configured; returning retrieval results and sources only\n"), text);
      assert.match(text, /\nsources:\n  \[1\] Sourdough bread \(cooking\/sourdough\.md\)\n/);
      assert.equal(readOrEmpty(usageFile), ledger);
      assert.equal((await ok(client, "list_scope")).structured.llm_model, null);
    } finally {
      await client.close();
    }
  });

  test("write and maintenance tools are refused while their switches are off", async () => {
    const client = await connect();
    try {
      const note = readFileSync(join(vault, "tech", "sqlite-notes.md"), "utf8");
      assert.equal(await refused(client, "remember", { text: "x" }),
        'Write tools are disabled. If you really need the agent to write, set {"allow_write": true} in %APPDATA%\\quillmere\\mcp.json (current write dir: _inbox_mcp) and restart this server.');
      assert.match(await refused(client, "append_to_doc", { path: "tech/sqlite-notes.md", text: "x" }), /^Write tools are disabled\. /);
      assert.equal(readFileSync(join(vault, "tech", "sqlite-notes.md"), "utf8"), note);
      for (const [tool, args] of [["reindex", {}], ["forget_doc", { path: "tech/sqlite-notes.md" }]])
        assert.equal(await refused(client, tool, args),
          'Maintenance tools are disabled. If you really need to reindex or archive/delete a note, set {"allow_maintenance": true} in %APPDATA%\\quillmere\\mcp.json and restart this server.');
    } finally {
      await client.close();
    }
  });

  test("a read-only server searches but refuses to ingest", async () => {
    const client = await connect({ QUILLMERE_MCP_ALLOW_WRITE: "1", QUILLMERE_MCP_ALLOW_MAINTENANCE: "1" }, ["--read-only"]);
    try {
      assert.equal(await refused(client, "ingest_now"),
        "this server is in read-only mode and cannot ingest. Click Update library in the desktop app, or turn off read-only mode and restart this server");
      const { structured } = await ok(client, "list_scope");
      assert.deepEqual(structured.tools, ["search_kb", "ask_kb", "read_doc", "list_scope", "index_status"]);
      assert.deepEqual({ ...structured.mode, summary: undefined }, { maintenance: false, read_only: true, summary: undefined, write: false });
      assert.equal((await ok(client, "search_kb", { query: "half marathon tempo run pace" })).structured.hits[0].path,
        "fitness/half-marathon-plan.md");
    } finally {
      await client.close();
    }
  });

  test("a read-only server reads a knowledge base in a folder it cannot write", async () => {
    const frozen = join(root, "frozen");
    const frozenHome = join(root, "frozen-home");
    cpSync(data, frozen, { recursive: true });
    mkdirSync(frozenHome);
    chmodSync(frozenHome, 0o777);
    chmodSync(root, 0o755);
    const freeze = (folder) => {
      for (const entry of readdirSync(folder, { withFileTypes: true }))
        if (entry.isDirectory()) freeze(join(folder, entry.name));
        else chmodSync(join(folder, entry.name), 0o444);
      chmodSync(folder, 0o555);
    };
    freeze(frozen);
    // The superuser may write anywhere: the server then runs as nobody.
    const asNobody = process.getuid() === 0 ? ["--reuid=65534", "--regid=65534", "--clear-groups"] : null;
    const frozenServer = (flags) => startServer({
      command: asNobody ? "setpriv" : bin,
      args: [...(asNobody ? [...asNobody, bin] : []), ...flags, "mcp"],
      env: serverEnv({
        QUILLMERE_HOME: frozenHome,
        SQLITE_PATH: join(frozen, "rag.sqlite"),
        VECTOR_TABLE_PATH: join(frozen, "vectors"),
        TEXT_INDEX_PATH: join(frozen, "text_index"),
        QUILLMERE_MCP_AUDIT: join(frozenHome, "audit.jsonl"),
        QUILLMERE_MCP_USAGE: join(frozenHome, "usage.jsonl"),
      }),
      clientName: "quillmere-kb-test",
    });
    try {
      const client = await frozenServer(["--read-only"]);
      try {
        assert.equal((await ok(client, "search_kb", { query: "half marathon tempo run pace" })).structured.hits[0].path,
          "fitness/half-marathon-plan.md");
        assert.ok((await ok(client, "index_status")).structured.documents >= NOTE_COUNT);
      } finally {
        await client.close();
      }
      // Without --read-only the run mode says that the database cannot be written.
      const writer = await frozenServer([]);
      try {
        const r = await call(writer, "list_scope");
        assert.equal(r.isError, false, r.text);
        assert.match(r.structured.mode.summary,
            /^database cannot be written: .*rag\.sqlite cannot be read and written: Permission denied \|/);
      } finally {
        await writer.close();
      }
    } finally {
      chmodSync(frozen, 0o755);
    }
  });
});
