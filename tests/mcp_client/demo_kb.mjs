// What the knowledge-base client tests share: a copy of the demo vault in a temporary folder,
// the agent server's environment over it, and a client connected to a server started over
// stdio. QUILLMERE_DESKTOP_BIN names the executable, QUILLMERE_TEST_MODELS_DIR the generated
// model cache.
import assert from "node:assert/strict";
import { cpSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { sanitizerEnv } from "./sanitizer_env.mjs";

export const bin = process.env.QUILLMERE_DESKTOP_BIN;
export const models = process.env.QUILLMERE_TEST_MODELS_DIR;
assert.ok(bin, "QUILLMERE_DESKTOP_BIN must name the quillmere-desktop executable");
assert.ok(models, "QUILLMERE_TEST_MODELS_DIR must name the generated model cache");

// A fresh copy of the demo vault under a temporary root (removed when the process exits),
// with the data folder beside it.
export function demoKb(prefix) {
  const demoVault = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "demo", "vault");
  const root = mkdtempSync(join(tmpdir(), prefix));
  const kb = { root, vault: join(root, "vault"), data: join(root, "data") };
  cpSync(demoVault, kb.vault, { recursive: true });
  process.on("exit", () => rmSync(root, { recursive: true, force: true }));
  return kb;
}

// The server's environment over `kb`, with `extra` on top.
export function serverEnvOf(kb, extra = {}) {
  return {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    ...sanitizerEnv,
    QUILLMERE_HOME: join(kb.root, "home"),
    OBSIDIAN_VAULT: kb.vault,
    SQLITE_PATH: join(kb.data, "rag.sqlite"),
    VECTOR_TABLE_PATH: join(kb.data, "vectors"),
    TEXT_INDEX_PATH: join(kb.data, "text_index"),
    MODEL_CACHE_DIR: models,
    ...extra,
  };
}

// A client connected to the agent server started as `command args` (the executable and
// "mcp" by default) with `env`.
export async function startServer({ env, clientName, command = bin, args = ["mcp"] }) {
  const transport = new StdioClientTransport({ command, args, env, stderr: "pipe" });
  const client = new Client({ name: clientName, version: "1.0.0" });
  await client.connect(transport);
  return client;
}
