// Asks the demo vault what a new user would ask, through the built agent server with the
// generated stand-in models and no language model: every note answers a natural question in its
// own language as the first source, and questions no note holds are refused.
// QUILLMERE_DESKTOP_BIN names the executable, QUILLMERE_TEST_MODELS_DIR the generated models.
import { test, describe, before } from "node:test";
import assert from "node:assert/strict";
import { demoKb, serverEnvOf, startServer } from "./demo_kb.mjs";

const kb = demoKb("qm-demo-");

// One question per note (two for the bilingual one), each built from the note's own words.
const ANSWERED = [
  ["cooking/pour-over-coffee.md", "手冲咖啡的水粉比是多少？"],
  ["cooking/pour-over-coffee.md", "What water temperature do I use for pour-over coffee?"],
  ["cooking/sourdough.md", "How often do I feed my sourdough starter?"],
  ["cooking/红烧肉.md", "红烧肉的冰糖要炒到什么颜色？"],
  ["fitness/half-marathon-plan.md", "What pace do I need for my half marathon target time?"],
  ["fitness/心率区间.md", "我的最大心率是多少？"],
  ["journal/2025-12-weekly-review.md", "What went well in the first week of December?"],
  ["reading/deep-work.md", "How many deep work hours per week is my target?"],
  ["reading/番茄工作法.md", "番茄工作法的一个番茄多长时间合适？"],
  ["tech/code-review.md", "How many changed lines should a code review have at most?"],
  ["tech/home-network.md", "When does the NAS run the nightly backup?"],
  ["tech/sqlite-notes.md", "How do I turn on WAL mode in SQLite?"],
  ["travel/京都行程.md", "京都行程第二天去哪里？"],
];

// Questions about things no demo note holds.
const REFUSED = [
  "How do I configure horizontal pod autoscaling in Kubernetes?",
  "糖醋排骨怎么做？",
  "What is the capital of Australia?",
  "怎么申请美国签证？",
];

const EVIDENCE = { strong: "found", "weak (partly relevant; verify)": "weak_evidence", none: "no_evidence" };

// The grade and the listed sources of one ask_kb reply.
function parseAsk(text) {
  const result = text.match(/^result: (.*) \(evidence (.*)\)$/m);
  assert.ok(result, text);
  const sources = [...text.matchAll(/^ {2}\[\d+\] .* \((.+)\)$/gm)].map((m) => m[1]);
  return { outcome: result[1], evidence: EVIDENCE[result[2]], sources };
}

// Starts the agent server over the vault copy, with `extraEnv` on top of the test's settings.
function connect(extraEnv = {}) {
  return startServer({ env: serverEnvOf(kb, extraEnv), clientName: "quillmere-demo-test" });
}

// Every question's grade and sources, and a summary line with the accuracy figures.
async function askAll(client, label) {
  const answers = new Map();
  for (const question of [...ANSWERED.map(([, q]) => q), ...REFUSED]) {
    const reply = await client.callTool({ name: "ask_kb", arguments: { question } });
    assert.notEqual(reply.isError, true, reply.content[0].text);
    answers.set(question, parseAsk(reply.content[0].text));
  }
  const firstRight = ANSWERED.filter(([path, q]) => answers.get(q).sources[0] === path).length;
  const wrongRefusals = ANSWERED.filter(([, q]) => answers.get(q).evidence === "no_evidence").length;
  const refusedRight = REFUSED.filter((q) => answers.get(q).evidence === "no_evidence").length;
  console.log(`demo vault (${label}): first source right for ${firstRight}/${ANSWERED.length} ` +
    `questions, ${wrongRefusals} of them refused; ${refusedRight}/${REFUSED.length} unanswerable ` +
    "questions refused");
  return answers;
}

function checkAnswers(getAnswers) {
  for (const [path, question] of ANSWERED) {
    test(`${question} -> ${path}`, () => {
      const { evidence, sources } = getAnswers().get(question);
      assert.equal(sources[0], path, `sources: ${sources.join(", ")}`);
      assert.ok(evidence === "found" || evidence === "weak_evidence", evidence);
    });
  }
  for (const question of REFUSED) {
    test(`${question} is refused`, () => {
      const { outcome, evidence, sources } = getAnswers().get(question);
      assert.equal(evidence, "no_evidence", `sources: ${sources.join(", ")}`);
      assert.equal(outcome, "not enough evidence in the knowledge base; refused");
    });
  }
}

describe("the demo vault with the stand-in embedding model", () => {
  let answers;
  before(async () => {
    const client = await connect();
    try {
      const ingest = await client.callTool({ name: "ingest_now", arguments: {} });
      assert.notEqual(ingest.isError, true, ingest.content[0].text);
      answers = await askAll(client, "vector and keyword search");
    } finally {
      await client.close();
    }
  });
  checkAnswers(() => answers);
});

// The cross-encoder weighs words as the embedding model does: at its greatest weight, its
// scores keep every note first for its own question.
describe("the demo vault with the stand-in reranker at its greatest weight", () => {
  let answers;
  before(async () => {
    const client = await connect({ RERANK_ENABLED: "true", RERANK_WEIGHT: "2" });
    try {
      answers = await askAll(client, "reranked");
    } finally {
      await client.close();
    }
  });
  checkAnswers(() => answers);
});
