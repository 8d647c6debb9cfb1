// Drives the built agent server with the official MCP client, over standard streams and
// over loopback HTTP. QUILLMERE_DESKTOP_BIN names the executable.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";
import http from "node:http";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { sanitizerEnv } from "./sanitizer_env.mjs";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const bin = process.env.QUILLMERE_DESKTOP_BIN;
assert.ok(bin, "QUILLMERE_DESKTOP_BIN must name the quillmere-desktop executable");

const home = mkdtempSync(join(tmpdir(), "qm-client-"));
const vault = join(home, "vault");
mkdirSync(join(vault, "notes"), { recursive: true });
mkdirSync(join(vault, ".obsidian"), { recursive: true });
writeFileSync(join(vault, "notes", "a b.md"), "# Alpha\nfirst note\n");
writeFileSync(join(vault, "日记.txt"), "今天\n");
writeFileSync(join(vault, ".obsidian", "token.md"), "secret\n");
process.on("exit", () => rmSync(home, { recursive: true, force: true }));

const ALL_TOOLS = {
  search_kb: { query: "alpha" },
  ask_kb: { question: "what is alpha?" },
  read_doc: { path: "notes/a b.md" },
  list_scope: {},
  ingest_now: {},
  index_status: {},
  reindex: {},
  archive_doc: { path: "notes/a b.md" },
  restore_doc: { path: "notes/a b.md" },
  forget_doc: { path: "notes/a b.md" },
  remember: { text: "a conclusion" },
  append_note: { path: "_inbox_mcp/x.md", text: "more" },
  append_to_doc: { path: "notes/a b.md", text: "more" },
};

function serverEnv(extra = {}) {
  return {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    ...sanitizerEnv,
    QUILLMERE_HOME: home,
    OBSIDIAN_VAULT: vault,
    // Tools that open the engine create its stores; keep them out of the working folder.
    SQLITE_PATH: join(home, "data", "rag.sqlite"),
    VECTOR_TABLE_PATH: join(home, "data", "vectors"),
    TEXT_INDEX_PATH: join(home, "data", "text_index"),
    QUILLMERE_MCP_AUDIT: join(home, "audit.jsonl"),
    QUILLMERE_MCP_USAGE: join(home, "usage.jsonl"),
    ...extra,
  };
}

async function stdioClient(extraEnv = {}, args = []) {
  const transport = new StdioClientTransport({
    command: bin,
    args: ["mcp", ...args],
    env: serverEnv(extraEnv),
    stderr: "pipe",
  });
  const client = new Client({ name: "quillmere-ci", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

async function toolNames(extraEnv, args = []) {
  const client = await stdioClient(extraEnv, args);
  try {
    return (await client.listTools()).tools.map((t) => t.name);
  } finally {
    await client.close();
  }
}

test("initialize negotiates a supported version and reads the instructions", async () => {
  const client = await stdioClient();
  try {
    assert.deepEqual(client.getServerVersion(), { name: "quillmere", version: "0.1.5" });
    assert.match(client.getInstructions(), /^Local knowledge base \(Quillmere/);
    assert.ok(client.getInstructions().includes(`vault: ${vault}`));
    const caps = client.getServerCapabilities();
    assert.deepEqual(caps.tools, { listChanged: false });
    assert.equal(caps.resources.subscribe, false);
    await client.ping();
  } finally {
    await client.close();
  }
});

test("tools/list follows the settings", async () => {
  const base = ["search_kb", "ask_kb", "read_doc", "list_scope", "ingest_now", "index_status"];
  assert.deepEqual(await toolNames({}), base);
  assert.deepEqual(await toolNames({ QUILLMERE_MCP_ALLOW_WRITE: "1", QUILLMERE_MCP_ALLOW_MAINTENANCE: "1" }, ["--read-only"]),
    ["search_kb", "ask_kb", "read_doc", "list_scope", "index_status"]);
  assert.deepEqual(await toolNames({ QUILLMERE_MCP_ALLOW_WRITE: "yes" }),
    [...base, "remember", "append_note", "append_to_doc"]);
  assert.deepEqual(await toolNames({ QUILLMERE_MCP_ALLOW_MAINTENANCE: "true" }),
    [...base, "reindex", "archive_doc", "restore_doc", "forget_doc"]);
});

test("every tool answers with a well-formed result", async () => {
  const client = await stdioClient({ QUILLMERE_MCP_ALLOW_WRITE: "1", QUILLMERE_MCP_ALLOW_MAINTENANCE: "1" });
  try {
    const tools = (await client.listTools()).tools;
    assert.equal(tools.length, 13);
    for (const tool of tools) {
      assert.ok(tool.name in ALL_TOOLS, tool.name);
      // The client validates structuredContent against outputSchema whenever a call succeeds.
      const result = await client.callTool({ name: tool.name, arguments: ALL_TOOLS[tool.name] });
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].type, "text");
      if (result.isError) {
        assert.equal(result.structuredContent, undefined);
        assert.ok(result.content[0].text.length > 0);
      } else if (tool.outputSchema) {
        assert.equal(typeof result.structuredContent, "object", tool.name);
      }
    }
    const missing = await client.callTool({ name: "search_kb", arguments: {} });
    assert.equal(missing.isError, true);
    assert.equal(missing.content[0].text, 'search_kb is missing "query"');
  } finally {
    await client.close();
    // remember wrote a note into the inbox; the later listings expect the vault as set up.
    rmSync(join(vault, "_inbox_mcp"), { recursive: true, force: true });
  }
  const audit = readFileSync(join(home, "audit.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.ok(audit.length >= 14);
  assert.deepEqual(Object.keys(audit.at(-1)), ["at", "detail", "elapsed_ms", "ok", "tool"]);
});

test("resources and prompts", async () => {
  const client = await stdioClient();
  try {
    const { resources, nextCursor } = await client.listResources();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(resources.map((r) => r.uri), [
      "quillmere://guide",
      "quillmere://doc/notes/a%20b.md",
      "quillmere://doc/%E6%97%A5%E8%AE%B0.txt",
    ]);
    const note = await client.readResource({ uri: "quillmere://doc/notes/a%20b.md" });
    assert.equal(note.contents[0].text, "# Alpha\nfirst note\n");
    const guide = await client.readResource({ uri: "quillmere://guide" });
    assert.match(guide.contents[0].text, /^# Quillmere — Agent 使用约定/);
    const templates = await client.listResourceTemplates();
    assert.equal(templates.resourceTemplates[0].uriTemplate, "quillmere://doc/{path}");
    await assert.rejects(client.readResource({ uri: "quillmere://doc/../secret.md" }),
      (e) => e.code === -32602 && /escaping the vault/.test(e.message));
    await assert.rejects(client.readResource({ uri: "quillmere://doc/.obsidian/token.md" }),
      (e) => e.code === -32602 && /hidden/.test(e.message));

    const prompts = (await client.listPrompts()).prompts.map((p) => p.name);
    assert.deepEqual(prompts, ["weekly-digest", "find-my-view", "summarize-note"]);
    const prompt = await client.getPrompt({ name: "summarize-note", arguments: { path: "notes/a b.md" } });
    assert.match(prompt.messages[0].content.text, /^First read_doc\(path="notes\/a b.md", limit=4000\)/);
    await assert.rejects(client.getPrompt({ name: "find-my-view", arguments: {} }), (e) => e.code === -32602);
  } finally {
    await client.close();
  }
});

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function startHttpServer() {
  const port = await freePort();
  const child = spawn(bin, ["mcp", "--http", `127.0.0.1:${port}`], { env: serverEnv(), stdio: ["ignore", "ignore", "pipe"] });
  await new Promise((resolve, reject) => {
    let seen = "";
    child.stderr.on("data", (chunk) => {
      seen += chunk;
      if (seen.includes("HTTP transport ready")) resolve();
    });
    child.on("exit", (code) => reject(new Error(`server exited with ${code}: ${seen}`)));
  });
  return { port, child };
}

function rawPost(port, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, path: "/mcp", method: "POST", headers }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => resolve({ status: res.statusCode, body: text, headers: res.headers }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

test("streamable HTTP transport and the origin rule", async () => {
  const { port, child } = await startHttpServer();
  try {
    const client = new Client({ name: "quillmere-ci", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
    assert.equal((await client.listTools()).tools.length, 6);
    const result = await client.callTool({ name: "index_status", arguments: {} });
    assert.equal(result.isError, true);
    const { resources } = await client.listResources();
    assert.equal(resources[0].uri, "quillmere://guide");
    await client.close();

    const ping = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" });
    const json = { "content-type": "application/json" };
    const allowed = await rawPost(port, { ...json, origin: `http://localhost:${port}` }, ping);
    assert.equal(allowed.status, 200);
    assert.equal(allowed.body, '{"id":1,"jsonrpc":"2.0","result":{}}');
    assert.equal(allowed.headers["access-control-allow-origin"], "*");
    for (const origin of ["https://evil.example", "null", "http://localhost.evil.example"]) {
      const refused = await rawPost(port, { ...json, origin }, ping);
      assert.equal(refused.status, 403, origin);
      assert.equal(refused.body,
        '{"error":{"code":-32600,"message":"requests from non-local origins are rejected"},"id":null,"jsonrpc":"2.0"}');
    }
  } finally {
    child.kill();
  }
});

test("process entry: modes, exit codes and the lines on standard error", () => {
  const run = (args, input = "", extraEnv = {}) =>
    spawnSync(bin, args, { input, env: serverEnv(extraEnv), encoding: "utf8", timeout: 20000 });

  const quiet = run(["mcp"]);
  assert.equal(quiet.status, 0);
  assert.equal(quiet.stdout, "");
  assert.equal(quiet.stderr,
    "[quillmere mcp] service ready (protocol 2025-06-18) | database is writable | write notes: off | maintenance: off\n");

  const refused = run(["--read-only", "mcp", "--http", "0.0.0.0:3939"]);
  assert.equal(refused.status, 1);
  assert.equal(refused.stderr,
    "[quillmere-desktop mcp] failed to start: --http only accepts a loopback address (e.g. 127.0.0.1:3939); got: 0.0.0.0:3939\n");

  const broken = spawnSync(bin, ["mcp"], {
    input: Buffer.concat([Buffer.from('{"id":1,"method":"ping"}\n'), Buffer.from([0xc3, 0x28, 0x0a]),
      Buffer.from('{"id":1,"method":"ping"}\n')]),
    env: serverEnv(), timeout: 20000,
  });
  assert.equal(broken.status, 0);
  assert.equal(broken.stdout.toString(), '{"id":1,"jsonrpc":"2.0","result":{}}\n' +
    '{"error":{"code":-32700,"message":"message is not UTF-8"},"id":null,"jsonrpc":"2.0"}\n' +
    '{"id":1,"jsonrpc":"2.0","result":{}}\n');

  const badConfig = run(["mcp"], "", { QUILLMERE_HOME: join(home, "broken") });
  mkdirSync(join(home, "broken"), { recursive: true });
  writeFileSync(join(home, "broken", "config.json"), "{");
  const unparsable = run(["mcp"], "", { QUILLMERE_HOME: join(home, "broken") });
  assert.equal(badConfig.status, 0);
  assert.equal(unparsable.status, 1);
  assert.match(unparsable.stderr,
    /^\[quillmere-desktop mcp\] failed to start: could not load the configuration \(neither the desktop config.json nor environment variables are available\): Config error: could not parse /);

  // A broken mcp.json is ignored aloud, and each repaired setting is named.
  const settingsHome = join(home, "settings");
  mkdirSync(settingsHome, { recursive: true });
  const settingsFile = join(settingsHome, "mcp.json");
  const started = (text) => {
    writeFileSync(settingsFile, text);
    const r = run(["mcp"], "", { QUILLMERE_HOME: settingsHome });
    assert.equal(r.status, 0);
    return r.stderr.split("\n").filter((line) => line.startsWith("[quillmere mcp] settings: "));
  };
  for (const text of ['{"allow_write": true', '{"allow_write": "yes"}'])
    assert.deepEqual(started(text), [`[quillmere mcp] settings: ${settingsFile} is ignored: it is not a JSON object ` +
      "or array of settings with the right types and no repeated key; the defaults apply (write tools off)"], text);
  assert.deepEqual(started('{"allow_write": true, "write_dir": "../../etc", "http": "0.0.0.0:80"}'), [
    `[quillmere mcp] settings: ${settingsFile}: mcp.json write_dir is invalid ("../../etc"): falling back to _inbox_mcp; write tools disabled`,
    `[quillmere mcp] settings: ${settingsFile}: mcp.json http address is invalid ("0.0.0.0:80"): only loopback addresses are accepted; HTTP disabled`,
  ]);
  assert.deepEqual(started('{"allow_write": true}'), []);

  // The start-up line says the database cannot be written when that is so.
  const readyLine = (dataDir) => run(["mcp"], "", { SQLITE_PATH: join(dataDir, "rag.sqlite") }).stderr.split("\n")[0];
  writeFileSync(join(home, "data-file"), "not a folder");
  assert.equal(readyLine(join(home, "data-file")),
    `[quillmere mcp] service ready (protocol 2025-06-18) | database cannot be written: ${join(home, "data-file")} is not a folder | write notes: off | maintenance: off`);
  mkdirSync(join(home, "garbage"), { recursive: true });
  writeFileSync(join(home, "garbage", "rag.sqlite"), "this is no database, just some text in its place");
  assert.equal(readyLine(join(home, "garbage")),
    `[quillmere mcp] service ready (protocol 2025-06-18) | database cannot be written: ${join(home, "garbage", "rag.sqlite")} is not a SQLite database | write notes: off | maintenance: off`);
  // A file whose header promises three pages but holds one, as a copy cut short leaves it.
  const cut = Buffer.alloc(4096);
  cut.write("SQLite format 3\0", 0, "latin1");
  cut.writeUInt16BE(4096, 16);
  cut.set([1, 1, 0, 64, 32, 32], 18);
  cut.writeUInt32BE(5, 24);
  cut.writeUInt32BE(3, 28);
  cut.writeUInt32BE(5, 92);
  mkdirSync(join(home, "cut"), { recursive: true });
  writeFileSync(join(home, "cut", "rag.sqlite"), cut);
  assert.equal(readyLine(join(home, "cut")),
    `[quillmere mcp] service ready (protocol 2025-06-18) | database cannot be written: ${join(home, "cut", "rag.sqlite")} is damaged: ` +
    "it holds 4096 bytes where its header promises 12288 (3 pages of 4096 bytes); it was cut short | write notes: off | maintenance: off");
  mkdirSync(join(home, "folder-db", "rag.sqlite"), { recursive: true });
  assert.match(readyLine(join(home, "folder-db")), /\| database cannot be written: .*folder-db\/rag\.sqlite is not a file \|/);

  // Anything but the exact argument "mcp" starts the desktop, which cannot open its window
  // without a display: the crash line says so and the exit code is 101.
  for (const args of [["MCP"], ["--mcp"], ["mcp2"], []]) {
    const desktop = run(args);
    assert.equal(desktop.status, 101, args.join(" "));
    assert.match(desktop.stderr, /^\[PANIC\] Quillmere 应用启动失败: no display could be opened/m);
  }
});
