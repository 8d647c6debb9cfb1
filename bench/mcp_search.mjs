// search_kb round trips through the official MCP client over standard streams, on a synthetic
// knowledge base: prints p50 / p95 / p99 of the client-side latency, overall and per question
// shape.
//
//   node bench/mcp_search.mjs [--chunks 100000] [--calls 200] [--warmup 20] [--limit 6]
//                             [--mode hybrid|semantic|keyword] [--words] [--vectors model|words]
//                             [--settle 0]
//
// Each query asks about one note, a different note each time, in one of seven shapes of natural
// question taken in turn ("我的笔记里有没有关于A和B的内容", "A是什么", "how do I A the B in C", ...),
// filled with a word of the note's title and then the rarest words of one of its paragraphs;
// with --words the four words alone, separated by blanks. The shapes and their filling are
// those of bench/support/natural_questions.cpp, which the C++ benchmarks ask; here the words are
// found by greedy longest match against the dictionary rather than by the segmenter. Beside the
// times it reports the share of calls whose note is among the hits (overall and per shape), the
// server's resident memory before the first search, after it and after the last, its processor
// time per search, and the processor time it uses while idle (5 s after the last search).
// The first search is sent right after the handshake, or --settle milliseconds later, when the
// engine has had time to load.
// The knowledge base is written once by build/bench/make_synthetic_kb into
// build/bench-data/mcp-search-<chunks>-model-v2 (or under $QUILLMERE_BENCH_DATA; make_synthetic_kb writes its .complete marker
// last) and reused by later runs. Its chunk vectors come from the generated model the server
// embeds questions with (--vectors model, the default: building 100k chunks takes minutes), so
// questions find their notes as a person's would; --vectors words keeps the quick bag-of-words
// vectors (mcp-search-<chunks>-v2), which the server's question vectors never come close to. Needs a build (scripts/build.sh) and the client installed by
// scripts/setup.sh.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import os from "node:os";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const build = process.env.QUILLMERE_BUILD_DIR ?? join(repo, "build");
const sdk = (file) =>
  import(pathToFileURL(join(repo, "tests/mcp_client/node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href);
const { Client } = await sdk("client/index.js");
const { StdioClientTransport } = await sdk("client/stdio.js");

const { values: opts } = parseArgs({
  options: {
    chunks: { type: "string", default: "100000" },
    calls: { type: "string", default: "200" },
    warmup: { type: "string", default: "20" },
    limit: { type: "string", default: "6" },
    mode: { type: "string", default: "hybrid" },
    words: { type: "boolean", default: false },
    vectors: { type: "string", default: "model" },
    settle: { type: "string", default: "0" },
  },
});
const chunks = Number(opts.chunks);
const calls = Number(opts.calls);
const warmup = Number(opts.warmup);
const limit = Number(opts.limit);
const mode = opts.mode;
const settleMs = Number(opts.settle);

// The knowledge base, built once per chunk count.
if (!["model", "words"].includes(opts.vectors)) throw new Error("--vectors takes model or words");
const home = join(process.env.QUILLMERE_BENCH_DATA ?? join(build, "bench-data"), `mcp-search-${chunks}${opts.vectors === "model" ? "-model" : ""}-v2`);
const done = join(home, ".complete");
if (!existsSync(done)) {
  rmSync(home, { recursive: true, force: true });
  console.error(`building a synthetic knowledge base of ${chunks} chunks in ${home} ...`);
  const made = spawnSync(join(build, "bench", "make_synthetic_kb"),
    ["--home", home, "--models", join(build, "test-models"), "--chunks", String(chunks),
      ...(opts.vectors === "model" ? ["--model-vectors"] : [])],
    { stdio: ["ignore", "inherit", "inherit"] });
  if (made.status !== 0 || !existsSync(done))
    throw new Error(`make_synthetic_kb failed (exit ${made.status})`);
}

// Varied queries, one per sampled note: a title word and the rarest words of one paragraph
// (greedy longest match against the segmenter dictionary's frequent words, the vocabulary the
// notes are drawn from). A fixed sampling keeps runs comparable.
const ranked = readFileSync(join(repo, "third_party/nodejieba/submodules/cppjieba/dict/jieba.dict.utf8"), "utf8")
  .split("\n").map((line) => line.split(" ")).filter((f) => f.length >= 2)
  .map(([word, freq]) => [word, Number(freq)]).sort((a, b) => b[1] - a[1]).slice(0, 20000);
const rank = new Map(ranked.map(([word], i) => [word, i]));
const longest = Math.max(...ranked.map(([word]) => [...word].length));

function rareWords(text, count) {
  const chars = [...text];
  const found = new Map();
  for (let i = 0; i < chars.length;) {
    let len = Math.min(longest, chars.length - i);
    for (; len > 1 && !rank.has(chars.slice(i, i + len).join("")); --len);
    const word = chars.slice(i, i + len).join("");
    if (rank.has(word)) found.set(word, rank.get(word));
    i += len;
  }
  return [...found.entries()].sort((a, b) => b[1] - a[1]).slice(0, count).map(([w]) => w);
}

// The seven shapes of bench/support/natural_questions.cpp ("{z}" a Chinese word, "{e}" a Latin
// one); `next` gives the words in the order the shape uses them. The notes are Chinese only, so
// the English shapes carry Chinese words.
const shapes = [
  ["about_both", "我的笔记里有没有关于{z}和{z}的内容"],
  ["what_is", "{z}是什么"],
  ["how_do_i", "how do I {e} the {e} in {e}"],
  ["where_noted", "上次{z}的{z}在哪里记录的"],
  ["bare_words", "{e} {e}"],
  ["why_and_fix", "为什么{z}会{z}，有什么{z}的办法"],
  ["what_of", "what is the {e} of {z} {e}"],
];
const naturalQuestion = (shape, next) => shapes[shape % shapes.length][1].replace(/\{[ze]\}/g, () => next());

const noteFiles = readdirSync(join(home, "vault", "notes"), { recursive: true })
  .filter((f) => f.endsWith(".md")).sort();
const queries = [];
const asked = new Set();
for (let i = 0; queries.length < warmup + calls && i < noteFiles.length * 4; ++i) {
  const file = noteFiles[(i * 7919) % noteFiles.length];
  if (asked.has(file)) continue;
  const [heading, ...rest] = readFileSync(join(home, "vault", "notes", file), "utf8").split("\n");
  const paragraphs = rest.filter((line) => line.trim() !== "");
  const topic = rareWords(heading.replace(/^# /, ""), 1);
  const w = rareWords(paragraphs[i % paragraphs.length] ?? "", 3);
  if (topic.length === 1 && w.length === 3) {
    asked.add(file);
    const words = [topic[0], ...w];
    let next = 0;
    const shape = queries.length % shapes.length;
    queries.push({
      path: join("notes", file),
      shape: opts.words ? "words" : shapes[shape][0],
      text: opts.words ? words.join(" ") : naturalQuestion(shape, () => words[next++ % words.length]),
    });
  }
}
if (queries.length < warmup + calls) throw new Error("the knowledge base has too few notes for the queries");

// The server's resident memory in MiB, from /proc.
const residentMiB = (pid) => {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) / 1024;
};

// The server's processor time in seconds (user and system), from /proc.
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks
};
const threadCount = (pid) =>
  Number(readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("Threads:")).split(/\s+/)[1]);

const transport = new StdioClientTransport({
  command: join(build, "bin", "quillmere-desktop"),
  args: ["mcp"],
  env: { PATH: process.env.PATH ?? "/usr/bin:/bin", QUILLMERE_HOME: home },
  stderr: "inherit",
});
const client = new Client({ name: "quillmere-bench", version: "1.0.0" });
await client.connect(transport);

const search = async (query) => {
  const result = await client.callTool({ name: "search_kb", arguments: { query, limit, mode } });
  if (result.isError) throw new Error(`search_kb failed: ${result.content[0].text}`);
  return result.structuredContent;
};

try {
  await client.listTools();
  if (settleMs > 0) await new Promise((resolve) => setTimeout(resolve, settleMs));
  const rssBeforeMiB = residentMiB(transport.pid);
  const opened = performance.now();
  await search(queries[0].text);
  const firstMs = performance.now() - opened;
  const rssFirstMiB = residentMiB(transport.pid);
  for (const q of queries.slice(1, warmup)) await search(q.text);

  // Every timed query is a different question about a different note, asked once.
  const timed = [];
  let hits = 0;
  const evidence = {};
  const cpuFrom = cpuSeconds(transport.pid);
  for (const q of queries.slice(warmup)) {
    const start = performance.now();
    const found = await search(q.text);
    const ms = performance.now() - start;
    hits += found.hits.length;
    timed.push({ shape: q.shape, ms, found: found.hits.some((hit) => hit.path === q.path) });
    evidence[found.evidence] = (evidence[found.evidence] ?? 0) + 1;
  }
  const cpuPerSearchMs = (1000 * (cpuSeconds(transport.pid) - cpuFrom)) / calls;
  const rssAfterMiB = residentMiB(transport.pid);
  const idleFrom = cpuSeconds(transport.pid);
  const idleStart = performance.now();
  await new Promise((resolve) => setTimeout(resolve, 5000));
  const idlePct = (100 * (cpuSeconds(transport.pid) - idleFrom)) / ((performance.now() - idleStart) / 1000);
  const summary = (rows) => {
    const times = rows.map((r) => r.ms).sort((a, b) => a - b);
    const at = (p) => times[Math.min(times.length - 1, Math.ceil((p / 100) * times.length) - 1)];
    const found = rows.filter((r) => r.found).length;
    return `p50 ${at(50).toFixed(1)} ms | p95 ${at(95).toFixed(1)} ms | p99 ${at(99).toFixed(1)} ms | ` +
      `mean ${(times.reduce((a, b) => a + b, 0) / times.length).toFixed(1)} ms | ` +
      `min ${times[0].toFixed(1)} ms | max ${times.at(-1).toFixed(1)} ms | ` +
      `note found ${(found / rows.length * 100).toFixed(1)}% of ${rows.length}`;
  };
  console.log(`search_kb over stdio, ${chunks} chunks (${opts.vectors} vectors), ${calls} calls (${mode}, ${opts.words ? "words" : "questions of seven shapes"}, limit ${limit}, ${warmup} warm-up)`);
  console.log(settleMs > 0 ? `first call, ${settleMs} ms after the handshake: ${firstMs.toFixed(1)} ms`
    : `first call (opens the engine): ${firstMs.toFixed(1)} ms`);
  console.log(`all: ${summary(timed)}`);
  for (const shape of [...new Set(timed.map((r) => r.shape))])
    console.log(`  ${shape.padEnd(11)} ${summary(timed.filter((r) => r.shape === shape))}; e.g. "${queries.find((q) => q.shape === shape).text}"`);
  console.log(`hits per call: ${(hits / calls).toFixed(2)}; evidence: ${JSON.stringify(evidence)}`);
  console.log(`server resident memory: ${rssBeforeMiB.toFixed(1)} MiB before the first search, ` +
    `${rssFirstMiB.toFixed(1)} MiB after it, ${rssAfterMiB.toFixed(1)} MiB after the last; load average ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`server processor time: ${cpuPerSearchMs.toFixed(1)} ms per search (user and system, all threads)`);
  console.log(`server idle: ${idlePct.toFixed(2)}% of one core over 5 s after the last search, ${threadCount(transport.pid)} threads`);
} finally {
  await client.close();
}
