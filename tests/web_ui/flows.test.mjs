// The desktop page in Debian's Chromium against the loopback test host (tests/web_ui/host),
// which runs the real command dispatcher, the real engine on a fixture vault with the
// generated models, and the fake language-model service. Each test is one user flow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';
import { createRequire } from 'node:module';

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const HOST = process.env.WEB_UI_HOST;
const MODELS = process.env.QUILLMERE_TEST_MODELS_DIR;
const SHOTS = process.env.WEB_UI_SHOTS || path.resolve('shots');
const WIDE = { width: 1320, height: 860 };
const NARROW = { width: 900, height: 820 };
const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

// The page's scripts in the order index.html loads them.
const PAGE_SCRIPTS = ['icons.js', 'i18n.js', 'commands.js', 'store.js', 'page_kit.js', 'boot_view.js', 'chat_view.js',
  'onboarding_view.js', 'settings_view.js', 'agent_server_view.js', 'tools_view.js', 'app.js'];
const children = new Set();
const temps = [];
let browser;
const figures = {};

function tempDir(tag) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `qm-webui-${tag}-`));
  temps.push(dir);
  return dir;
}

// A small vault: two garden notes, a Chinese note, and a note whose title and text carry
// markup that must stay inert wherever the page shows it.
function makeVault() {
  const vault = tempDir('vault');
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
    fs.writeFileSync(path.join(vault, rel), text);
  };
  write('garden/tomatoes.md', '# Tomatoes\n\nWater tomatoes deeply twice a week. Tomatoes need full sun and warm soil.\n');
  write('garden/mulch.md', '# Mulch\n\nMulch keeps the soil moist and cool around tomatoes and peppers in summer.\n');
  write('notes/向量库.md', '# 向量库选型\n\n我之前认为向量库选型要先看数据规模，再看是否需要混合检索。\n');
  write('unsafe.md', '---\ntitle: "<img src=x onerror=\\"window.__xss=\'title\'\\">"\n---\n' +
    '# <script>window.__xss="heading"</script> Watering log\n\n' +
    'Watering tomatoes log: <img src=x onerror="window.__xss=\'body\'"> and ' +
    '[click me](javascript:window.__xss=\'md\') <a href="javascript:window.__xss=\'a\'">link</a>\n');
  return vault;
}

async function startHost({ vault, llm = false, models = MODELS, startup = true } = {}) {
  const home = tempDir('home');
  const args = ['--home', home, '--models', models];
  if (vault) args.push('--vault', vault);
  if (llm) args.push('--llm');
  if (!startup) args.push('--no-startup');
  const child = spawn(HOST, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  children.add(child);
  child.once('exit', () => children.delete(child));
  const line = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the test host exited with ${code}`)));
  });
  const [, url, llmUrl] = line.split(' ');
  return {
    home, url, llmUrl,
    async post(p, body) {
      const r = await fetch(url + p.replace(/^\//, ''), { method: 'POST', body: JSON.stringify(body) });
      assert.equal(r.status, 200, `${p} answered ${r.status}`);
    },
    async get(p) { return (await fetch(url + p.replace(/^\//, ''))).json(); },
    settings() { return JSON.parse(fs.readFileSync(path.join(home, 'config.json'), 'utf8')); },
    stop() {
      child.stdin.end();
      return new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        child.once('exit', () => { clearTimeout(timer); resolve(); });
      });
    },
  };
}

// A page with the shell's bridge script and the HTTP transport injected at document start,
// the way the shell injects its own transport.
async function openPage(host, { viewport = WIDE, lang, holdStatusMs = 0, beforeLoad } = {}) {
  const ctx = await browser.newContext({ viewport });
  // Waits are for conditions; the bound only ends a flow that truly hangs on a loaded machine.
  ctx.setDefaultTimeout(60000);
  const transport = await (await fetch(host.url + '__bridge/transport_http.js')).text();
  const bridge = await (await fetch(host.url + '__bridge/bridge.js')).text();
  await ctx.addInitScript({ content: transport + '\n' + bridge });
  if (lang) await ctx.addInitScript({ content: `localStorage.setItem('qm.ui.lang', ${JSON.stringify(lang)});` });
  const page = await ctx.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(m.text()); });
  const calls = [];
  page.on('request', (r) => {
    const m = /\/ipc\/([^?]+)$/.exec(r.url());
    if (m) calls.push({ command: decodeURIComponent(m[1]), args: JSON.parse(r.postData() || '{}') });
  });
  if (holdStatusMs) {
    let held = false;
    await page.route('**/ipc/app_status', async (route) => {
      if (!held) {
        held = true;
        await new Promise((r) => setTimeout(r, holdStatusMs));
      }
      await route.continue();
    });
  }
  if (beforeLoad) await beforeLoad(page);
  const loaded = Date.now();
  await page.goto(host.url);
  return { ctx, page, problems, calls, loaded };
}

async function shot(page, name) {
  await page.waitForTimeout(350); // transitions and the 0.25 s drawers settle
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}

const hint = (page) => page.locator('#hint');
const chipText = async (page) => (await page.locator('#chipStatus').textContent()).replace(/\s+/g, ' ').trim();
const mainShown = (page, timeout = 30000) => page.waitForSelector('#app:not([hidden])', { timeout });

async function ingestFromToolbar(page) {
  await page.click('#btnIngest');
  await page.waitForSelector('#progress:not([hidden])');
  await assertEventually(async () => /更新完成|Update complete/.test(await hint(page).textContent()), 120000,
    async () => 'hint: ' + await hint(page).textContent());
}

async function assertEventually(fn, timeout = 30000, describe = async () => '') {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('condition not met in time ' + await describe());
}

async function ask(page, question) {
  const answers = await page.locator('.msg-ai:not(.pending)').count();
  await page.fill('#q', question);
  await page.press('#q', 'Enter');
  await page.waitForFunction((n) => document.querySelectorAll('.msg-ai:not(.pending)').length > n &&
    !document.querySelector('.msg-ai.pending'), answers, { timeout: 60000 });
}

async function assertInert(page) {
  const found = await page.evaluate(() => ({
    xss: window.__xss,
    liveImages: Array.from(document.querySelectorAll('img')).length,
    scriptLinks: Array.from(document.querySelectorAll('a[href]')).filter((a) => !/^https?:|^#/.test(a.getAttribute('href'))).length,
    inlineHandlers: Array.from(document.querySelectorAll('*')).filter((el) => Array.from(el.attributes).some((a) => a.name.startsWith('on'))).length,
    scripts: Array.from(document.querySelectorAll('script')).map((s) => s.getAttribute('src')),
  }));
  assert.equal(found.xss, undefined, 'markup from notes or answers ran script');
  assert.equal(found.liveImages, 0, 'markup from notes or answers became an image');
  assert.equal(found.scriptLinks, 0, 'a link of another scheme became live');
  assert.equal(found.inlineHandlers, 0, 'an inline event handler reached the document');
  assert.deepEqual(found.scripts, PAGE_SCRIPTS);
}

before(async () => {
  assert.ok(HOST && fs.existsSync(HOST), 'WEB_UI_HOST must name the built test host');
  assert.ok(MODELS && fs.existsSync(MODELS), 'QUILLMERE_TEST_MODELS_DIR must name the generated models');
  fs.mkdirSync(SHOTS, { recursive: true });
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
});

after(async () => {
  await browser?.close();
  for (const child of children) child.kill('SIGKILL');
  for (const dir of temps) fs.rmSync(dir, { recursive: true, force: true });
  if (Object.keys(figures).length) console.log('figures: ' + JSON.stringify(figures));
});

process.on('exit', () => { for (const child of children) child.kill('SIGKILL'); });

// ---------------------------------------------------------------------------------------------

let ready; // a host with a configured vault and the fake language model, shared by later flows

// The save opens the engine with the vault watcher, whose first ingest starts at once; the
// ingest the page then starts meets it and shows its progress and report.
test('first start: boot, onboarding with preflight, save, first ingest, main view', async () => {
  const vault = makeVault();
  const host = await startHost();
  try {
    await host.post('/__test/pick', { path: vault });
    const { ctx, page, problems, calls } = await openPage(host, { holdStatusMs: 1500 });
    assert.equal(await page.locator('#boot').isVisible(), true);
    assert.equal(await page.title(), 'Quillmere');
    await shot(page, 'boot-zh-wide');

    await page.waitForSelector('#onboarding:not([hidden])');
    assert.equal(await page.locator('#boot').isHidden(), true);
    assert.equal(await page.locator('#obNext1').isDisabled(), true);
    await page.click('#obBrowse');
    await page.waitForSelector('#obCheck .notice.ok');
    await assertEventually(async () => (await page.locator('#obCheck .notice').count()) === 2);
    assert.match(await page.locator('#obCheck').innerText(), /找到\s*4\s*个可索引文件/);
    assert.match(await page.locator('#obCheck').innerText(), /本地 embedding 模型已就绪/);
    assert.equal(await page.locator('#obVault').innerText(), vault);
    assert.equal(await page.locator('#obNext1').isEnabled(), true);
    await shot(page, 'onboarding-zh-wide');

    await page.click('#obNext1');
    await page.fill('#obBase', host.llmUrl + '/v1');
    await page.fill('#obModel', 'fake-model');
    await page.fill('#obTemp', '');
    await page.click('#obNext2');
    await page.waitForSelector('[data-pane="3"]:not([hidden])');
    assert.match(await page.locator('#obDataHint').innerText(), /留空 = 使用默认目录 .+data/);
    assert.equal(await page.inputValue('#obData'), '');
    // The placeholder names the default that the hint names.
    const shownDefault = await page.locator('#obDataHint span[translate="no"]').innerText();
    assert.equal(await page.getAttribute('#obData', 'placeholder'), `留空 = 默认（${shownDefault}）`);
    await page.click('#obFinish');

    await mainShown(page);
    await page.waitForSelector('#progress:not([hidden])');
    await assertEventually(async () => /更新完成：扫描 4 篇/.test(await hint(page).textContent()), 120000,
      async () => await hint(page).textContent());
    await page.waitForSelector('#progress', { state: 'hidden' });
    assert.match(await chipText(page), /^4 篇 \/ \d+ 切片/);
    assert.equal(calls.filter((c) => c.command === 'ingest').length, 1);
    // The first update met the watcher's, which had done the work: it does not claim 0 chunks.
    assert.doesNotMatch(await hint(page).textContent(), /写入 0 个切片，新索引 0 个/);
    // The empty history is the interface's text, English in English.
    assert.equal(await page.locator('#hist .hist-empty').innerText(), '还没有对话');
    await page.click('#langSwitch [data-lang="en"]');
    assert.equal(await page.locator('#hist .hist-empty').innerText(), 'No chats yet');
    await page.click('#langSwitch [data-lang="zh"]');

    const save = calls.find((c) => c.command === 'save_settings');
    assert.deepEqual(Object.keys(save.args.settings), ['vault_path', 'llm_base_url', 'llm_model', 'llm_api_style',
      'llm_temperature', 'prefer_opinion', 'time_decay_enabled', 'local_api_enabled', 'local_api_port',
      'onboarding_done', 'global_shortcut', 'data_dir_override']);
    assert.equal(save.args.settings.llm_temperature, 0.2);
    assert.equal(save.args.llmApiKey, null);
    const stored = host.settings();
    assert.equal(stored.vault_path, vault);
    assert.equal(stored.onboarding_done, true);
    assert.equal(stored.llm_model, 'fake-model');
    assert.deepEqual(problems, []);
    await ctx.close();
  } finally {
    await host.stop();
  }
});

test('a question streams its answer, cites sources and a citation focuses its card', async () => {
  const vault = makeVault();
  ready = await startHost({ vault, llm: true });
  ready.vault = vault;
  const { ctx, page, problems, calls, loaded } = await openPage(ready);
  await mainShown(page);
  figures.load_to_main_view_ms = Date.now() - loaded;
  await ingestFromToolbar(page);

  const question = 'How often should I water the tomatoes?';
  // Fragments a little apart, so that the answer is on screen while it still streams.
  await ready.post('/__test/llm-chunk-delay', 150);
  await page.fill('#q', question);
  const asked = Date.now();
  await page.press('#q', 'Enter');
  // The first fragment on the screen, caught while the answer is still pending.
  const first = await (await page.waitForFunction(() => {
    const s = document.querySelector('.msg-ai.pending .stream');
    return s && s.textContent.length > 0 && {
      text: s.textContent, dots: !!document.querySelector('.msg-ai.pending .pending-state'),
    };
  }, null, { timeout: 60000, polling: 5 })).jsonValue();
  figures.ask_to_first_fragment_ms = Date.now() - asked;
  assert.match(first.text, /^Tomatoes want deep watering/);
  assert.equal(first.dots, false, 'the dots go with the first fragment');
  await page.waitForSelector('.msg-ai:not(.pending) .md');
  await ready.post('/__test/llm-chunk-delay', 0);

  const answer = page.locator('.msg-ai .md').last();
  assert.match(await answer.innerText(), /Tomatoes want deep watering/);
  const chips = await answer.locator('.cite').allTextContents();
  assert.ok(chips.length >= 1, 'the final answer carries citation chips');
  const cards = page.locator('#srcList .card');
  assert.ok(await cards.count() >= 1);
  assert.match(await page.locator('#srcCount').innerText(), /^\d+ 条$/);
  await answer.locator('.cite').first().click();
  await assertEventually(async () => (await cards.nth(Number(chips[0]) - 1).getAttribute('class')).includes('flash'));
  await assertEventually(async () => !(await cards.nth(Number(chips[0]) - 1).getAttribute('class')).includes('flash'), 4000);
  assert.match(await page.locator('.plan').last().innerText(), /^检索计划：/);
  assert.match(await page.locator('.stats').last().innerText(), /召回 \d+ 向量 \/ \d+ 关键词/);

  const askCall = calls.find((c) => c.command === 'ask');
  assert.deepEqual(Object.keys(askCall.args), ['question', 'collection', 'finalK', 'preferOpinion', 'timeDecay',
    'sessionId', 'lang', 'relaxed', 'streamId']);
  assert.equal(askCall.args.finalK, 6);
  assert.equal(askCall.args.lang, 'zh');
  assert.equal(askCall.args.relaxed, false);
  const created = calls.find((c) => c.command === 'sessions_create');
  assert.equal(created.args.title, question.slice(0, 24));
  assert.equal(typeof askCall.args.sessionId, 'string');
  await page.waitForSelector(`#hist .hist-item[title="${question.slice(0, 24)}"]`);
  await shot(page, 'main-zh-wide');
  await assertInert(page);
  assert.deepEqual(problems, []);
  await ctx.close();
});

test('unsafe note, title, question and answer text stay inert', async () => {
  const { ctx, page, problems } = await openPage(ready);
  await mainShown(page);
  const nasty = '<img src=x onerror="window.__xss=\'question\'"> watering log **bold** [x](javascript:alert(1))';
  await ask(page, nasty);
  assert.equal(await page.locator('.msg-user div').last().textContent(), nasty);
  await page.locator('#srcList .excerpt').first().click().catch(() => {});
  await page.waitForTimeout(300);
  await assertInert(page);
  assert.deepEqual(problems, []);
  await ctx.close();
});

test('history: a new conversation, then the stored one reopens with its messages and sources', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  await page.waitForSelector('#hist .hist-item');
  await page.click('#newChat');
  assert.equal(await page.locator('.empty h2').innerText(), '你之前是怎么想的？');
  assert.match(await page.locator('#srcList').innerText(), /提问后/);
  const item = page.locator('#hist .hist-item', { hasText: 'How often should I water' });
  await item.click();
  await page.waitForSelector('.msg-user');
  assert.equal(await page.locator('.msg-user').first().innerText(), 'How often should I water the tomatoes?');
  assert.match(await page.locator('.msg-ai .md').first().innerText(), /Tomatoes want deep watering/);
  assert.ok(await page.locator('#srcList .card').count() >= 1, 'stored sources are shown');
  assert.equal(await item.getAttribute('class'), 'hist-item on');
  const get = calls.find((c) => c.command === 'sessions_get');
  assert.equal(typeof get.args.sessionId, 'string');
  // A question in a reopened session goes to that session.
  await ask(page, 'What keeps the soil moist?');
  const asks = calls.filter((c) => c.command === 'ask');
  assert.equal(asks.at(-1).args.sessionId, get.args.sessionId);
  assert.equal(calls.filter((c) => c.command === 'sessions_create').length, 0);
  await ctx.close();
});

// Keeps every streaming bubble the page shows, so that its text can be read after the answer.
async function recordStreams(page) {
  await page.evaluate(() => {
    window.__streams = [];
    window.__deltas = [];
    window.quillmere.listen('llm:delta', (p) => window.__deltas.push(p));
    new MutationObserver((list) => {
      for (const m of list) {
        for (const n of m.addedNodes) {
          const s = n.nodeType === 1 && n.matches('.msg-ai.pending') && n.querySelector('.stream');
          if (s && !window.__streams.includes(s)) window.__streams.push(s);
        }
      }
    }).observe(document.getElementById('convInner'), { childList: true });
  });
}

test('two pages ask at once, each keeps its own stream; an answer still streaming stays in its own conversation', async () => {
  await ready.post('/__test/llm-chunk-delay', 1000);
  const a = await openPage(ready);
  const b = await openPage(ready);
  try {
    for (const { page } of [a, b]) {
      await mainShown(page);
      await page.waitForSelector('#hist .hist-item');
      await recordStreams(page);
    }
    await a.page.fill('#q', 'Does mulch keep the soil moist?');
    await b.page.fill('#q', 'Do tomatoes need full sun?');
    await Promise.all([a.page.press('#q', 'Enter'), b.page.press('#q', 'Enter')]);
    for (const { page } of [a, b]) {
      await page.waitForFunction(() => {
        const s = document.querySelector('.msg-ai.pending .stream');
        return s && s.textContent.length > 0;
      }, null, { timeout: 60000 });
    }
    // Page A opens a stored conversation while its answer streams: the answer stays out of it.
    await a.page.locator('#hist .hist-item', { hasText: 'How often should I water' }).click();
    await a.page.waitForFunction(() => document.querySelector('.msg-user')?.textContent === 'How often should I water the tomatoes?');
    for (const { page } of [a, b]) await page.waitForFunction(() => !document.getElementById('btnSend').disabled, null, { timeout: 60000 });
    const shown = await a.page.locator('#convInner').innerText();
    assert.doesNotMatch(shown, /Does mulch keep the soil moist/);
    assert.equal(await a.page.locator('.msg-ai.pending').count(), 0);
    assert.match(await a.page.locator('#hist .hist-item.on').innerText(), /How often should I water/);
    // Reopened, the asked conversation holds the question and its answer.
    await a.page.locator('#hist .hist-item', { hasText: 'Does mulch keep the soil' }).click();
    await a.page.waitForFunction(() => document.querySelector('.msg-user')?.textContent === 'Does mulch keep the soil moist?');
    assert.match(await a.page.locator('.msg-ai .md').last().innerText(), /Tomatoes want deep watering/);
    assert.match(await b.page.locator('.msg-user').last().innerText(), /Do tomatoes need full sun\?/);
    assert.match(await b.page.locator('.msg-ai .md').last().innerText(), /Tomatoes want deep watering/);
    // Both streams reached both pages; each page's bubble holds exactly its own question's
    // fragments, in order.
    for (const { page, calls } of [a, b]) {
      const own = calls.find((c) => c.command === 'ask').args.streamId;
      const { streams, deltas } = await page.evaluate(() => ({
        streams: window.__streams.map((s) => s.textContent), deltas: window.__deltas,
      }));
      assert.equal(streams.length, 1);
      const ownText = deltas.filter((d) => d.stream_id === own).map((d) => d.text).join('');
      assert.match(ownText, /Mulch keeps the soil moist/);
      assert.equal(streams[0], ownText);
      assert.ok(deltas.some((d) => d.stream_id !== own), 'the other question\'s fragments reached this page too');
    }
    const asks = [...a.calls, ...b.calls].filter((c) => c.command === 'ask').map((c) => c.args.streamId);
    assert.equal(new Set(asks).size, 2);
  } finally {
    await ready.post('/__test/llm-chunk-delay', 0);
    await a.ctx.close();
    await b.ctx.close();
  }
});

test('a refusal offers the relaxed re-ask, which sends relaxed once', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  await ask(page, 'qqzx vvwq jjkp xxyz');
  const refused = await page.locator('.msg-ai .relax').count();
  if (!refused) {
    // The generated model may still find weak evidence for nonsense; then the answer says so.
    assert.match(await page.locator('.msg-ai').last().innerText(), /证据偏弱|Tomatoes|这不是来自你的笔记/);
    await ctx.close();
    return;
  }
  assert.match(await page.locator('.msg-ai').last().innerText(), /这不是来自你的笔记/);
  await page.locator('.msg-ai .relax').last().click();
  await page.waitForFunction(() => document.querySelectorAll('.msg-user').length === 2 && !document.querySelector('.msg-ai.pending'));
  const asks = calls.filter((c) => c.command === 'ask');
  assert.equal(asks.at(-1).args.relaxed, true);
  assert.equal(asks.at(-1).args.question, 'qqzx vvwq jjkp xxyz');
  await ask(page, 'tomatoes');
  assert.equal(calls.filter((c) => c.command === 'ask').at(-1).args.relaxed, false);
  await ctx.close();
});

test('without a language model the answer is retrieval only, with the recalled text', async () => {
  const host = await startHost({ vault: ready.vault });
  try {
    // Every text of the status line, since the watcher's first ingest may report over it.
    const { ctx, page, problems, calls } = await openPage(host, {
      beforeLoad: (p) => p.addInitScript(() => {
        window.__hints = [];
        new MutationObserver(() => {
          const h = document.getElementById('hint');
          if (h && h.textContent !== window.__hints.at(-1)) window.__hints.push(h.textContent);
        }).observe(document, { childList: true, subtree: true, characterData: true });
      }),
    });
    await mainShown(page);
    assert.ok((await page.evaluate(() => window.__hints)).some((t) => /未配置大模型：当前为纯检索模式/.test(t)));
    assert.equal(await page.locator('#llmVal').innerText(), '未配置（纯检索）');
    await ingestFromToolbar(page);
    // The ready event and the start-up status poll both see the engine ready; the main view is
    // entered once, so a poll a second later does not paint its notice over the update's result.
    await page.waitForTimeout(1500);
    assert.match(await hint(page).textContent(), /更新完成/);
    assert.equal(calls.filter((c) => c.command === 'collections').length, 1);
    await ask(page, 'How often should I water the tomatoes?');
    const last = page.locator('.msg-ai').last();
    assert.match(await last.innerText(), /未配置大模型，下面是纯检索结果/);
    assert.equal(await last.locator('.notice b').first().innerText(), '纯检索');
    assert.ok(await page.locator('#srcList .card').count() >= 1);
    assert.equal(await last.locator('.stats').innerText().then((t) => /大模型/.test(t)), false);
    const recalled = await last.locator('.recall').innerText();
    assert.match(recalled, /^召回的原文\n[\s\S]*tomatoes/i);
    // Reopened, the answer shows the notice and the recalled passages again.
    await page.click('#newChat');
    await page.locator('#hist .hist-item', { hasText: 'How often should I water' }).first().click();
    await page.waitForSelector('.msg-ai');
    const reopened = page.locator('.msg-ai').last();
    assert.match(await reopened.innerText(), /这次回答没有大模型作答，下面是纯检索结果/);
    assert.match(await reopened.locator('.recall').innerText(), /^召回的原文\n[\s\S]*Water tomatoes deeply/);
    assert.match(await reopened.locator('.show-src').innerText(), /^查看 \d+ 条来源$/);
    assert.deepEqual(problems, []);
    await ctx.close();
  } finally {
    await host.stop();
  }
});

test('a deleted note leaves the counts, and its card in the archive view says its file is gone', async () => {
  const vault = makeVault();
  const host = await startHost({ vault, llm: true });
  try {
    const { ctx, page, problems } = await openPage(host);
    await mainShown(page);
    await ingestFromToolbar(page);
    await assertEventually(async () => /^4 篇/.test(await chipText(page)), 10000, async () => chipText(page));
    fs.rmSync(path.join(vault, 'garden/mulch.md'));
    fs.renameSync(path.join(vault, 'garden/tomatoes.md'), path.join(vault, 'garden/tomato-care.md'));
    await ingestFromToolbar(page);
    await assertEventually(async () => /^3 篇/.test(await chipText(page)), 10000, async () => chipText(page));
    await page.click('#cols [data-col="archive_lib"]');
    await ask(page, 'What keeps the soil moist around tomatoes?');
    const gone = page.locator('#srcList .card', { hasText: 'Mulch keeps the soil moist' });
    await gone.first().waitFor();
    assert.equal(await gone.first().locator('.meta .gone').innerText(), '文件已不在笔记库中');
    assert.equal(await gone.first().locator('.open-src').count(), 0, 'a gone file offers no opener');
    await shot(page, 'archive-gone-card-zh-wide');
    assert.deepEqual(problems, []);
    await ctx.close();
  } finally {
    await host.stop();
  }
});

test('reindex asks first on the page: no starts nothing, yes rebuilds with progress', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  await page.click('#btnReindex');
  await page.waitForSelector('#dlgConfirm:not([hidden])');
  assert.match(await page.locator('#confirmText').innerText(), /重建索引会删除并重新生成全部向量与全文索引。/);
  await page.click('#confirmNo');
  assert.equal(await page.locator('#dlgConfirm').isHidden(), true);
  assert.equal(await page.locator('#progress').isHidden(), true);
  assert.equal(await page.locator('#btnIngest').isEnabled(), true);
  assert.equal(calls.filter((c) => c.command === 'reindex').length, 0);
  await page.click('#btnReindex');
  await page.click('#confirmYes');
  await page.waitForSelector('#progress:not([hidden])');
  await assertEventually(async () => /重建完成：\d+ 个切片，向量 \d+ 行，BM25 \d+ 篇/.test(await hint(page).textContent()), 120000,
    async () => await hint(page).textContent());
  assert.equal(calls.filter((c) => c.command === 'reindex').length, 1);
  await ctx.close();
});

test('settings: fields filled from the settings, saved, engine reloaded', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  await page.click('#btnSettings');
  await page.waitForSelector('#dlgSettings:not([hidden])');
  assert.equal(await page.locator('#setVault').innerText(), ready.vault);
  assert.equal(await page.inputValue('#setModel'), 'fake-model');
  assert.match(await page.locator('#setDataEff').innerText(), /^当前生效：.+data/);
  assert.match(await page.getAttribute('#setDataDir', 'placeholder'), /^留空 = 默认（.+）$/);
  assert.equal(await page.locator('#setKeyState').innerText(), '（未保存）');
  await page.waitForFunction(() => /已就绪/.test(document.getElementById('setEmbPre').textContent));
  await shot(page, 'settings-zh-wide');
  await page.fill('#setShortcut', '  Ctrl+Alt+K ');
  await page.click('#setSave');
  await assertEventually(async () => (await hint(page).textContent()) === '设置已保存，引擎已重新加载', 60000,
    async () => await hint(page).textContent());
  assert.equal(await page.locator('#dlgSettings').isHidden(), true);
  assert.equal(await page.locator('#boot').isHidden(), true);
  const save = calls.find((c) => c.command === 'save_settings');
  assert.equal(save.args.llmApiKey, null);
  assert.equal(save.args.localApiPassword, null);
  assert.equal(save.args.settings.onboarding_done, true);
  assert.equal(ready.settings().global_shortcut, 'Ctrl+Alt+K');
  // The engine answers again after the reload.
  await ask(page, 'tomatoes sun');
  assert.doesNotMatch(await page.locator('.msg-ai').last().innerText(), /出错了/);
  await ctx.close();
});

test('the page starts from the defaults and offers the embedding models that the settings reply holds', async () => {
  // The reply changed on its way: the page follows whatever the program reports.
  const beforeLoad = (page) => page.route('**/ipc/get_settings', async (route) => {
    const response = await route.fetch();
    const reply = await response.json();
    reply.value.defaults.final_k = 9;
    reply.value.embedding_models.push({ name: 'bge-test-zh', dim: 64 });
    await route.fulfill({ response, json: reply });
  });
  const { ctx, page, calls } = await openPage(ready, { beforeLoad });
  await mainShown(page);
  assert.equal(await page.inputValue('#topk'), '9');
  assert.equal(await page.locator('#topkVal').textContent(), '9');
  await ask(page, 'tomatoes sun');
  assert.equal(calls.find((c) => c.command === 'ask').args.finalK, 9);

  await page.click('#btnSettings');
  await page.click('.set-tabs [data-tab="model"]');
  const options = () => page.$$eval('#setEmb option', (list) => list.map((o) => [o.value, o.textContent]));
  assert.deepEqual(await options(), [
    ['bge-small-zh-v1.5', 'bge-small-zh-v1.5 · 512 维 · 纯中文、快'],
    ['bge-large-zh-v1.5', 'bge-large-zh-v1.5 · 1024 维 · 纯中文、更准、较慢'],
    ['bge-m3', 'bge-m3 · 1024 维 · 中英文都强、慢（建库约 1 小时）'],
    ['bge-test-zh', 'bge-test-zh · 64 维']]);
  assert.equal(await page.inputValue('#setEmb'), 'bge-small-zh-v1.5');
  await shot(page, 'settings-model-zh-wide');
  await page.evaluate(() => window.i18n.set('en'));
  await assertEventually(async () => (await options())[0][1] === 'bge-small-zh-v1.5 · 512-dim · Chinese only, fast');
  assert.deepEqual((await options()).slice(1).map((o) => o[1]), ['bge-large-zh-v1.5 · 1024-dim · Chinese only, more accurate, slower',
    'bge-m3 · 1024-dim · strong in Chinese and English, slow (about 1 hour to build)', 'bge-test-zh · 64-dim']);
  await page.evaluate(() => window.i18n.set('zh'));

  // A model is saved with the dimension the list gives it; one that is not installed is refused.
  await page.selectOption('#setEmb', 'bge-test-zh');
  await page.click('#setSave');
  await assertEventually(async () => /^保存失败：.*not installed/.test(await hint(page).textContent()), 60000,
    async () => await hint(page).textContent());
  const save = calls.find((c) => c.command === 'save_settings');
  assert.equal(save.args.settings.embedding_model, 'bge-test-zh');
  assert.equal(save.args.settings.embedding_dim, 64);
  assert.equal(ready.settings().embedding_model, 'bge-small-zh-v1.5');
  await ctx.close();
});

test('diagnostics list the health checks and the files the inbox will not convert', async () => {
  const refused = path.join(ready.vault, '.inbox-failed');
  fs.mkdirSync(refused, { recursive: true });
  fs.writeFileSync(path.join(refused, 'scan.pdf'), '%PDF-1.4');
  fs.writeFileSync(path.join(refused, 'scan.pdf.reason.txt'),
    'Config error: no text extracted (possibly a scanned PDF; OCR it first)\nfrom: .inbox/scan.pdf\n');
  const { ctx, page } = await openPage(ready);
  await mainShown(page);
  await page.click('#btnDoctor');
  await page.waitForSelector('#docBody .act-head');
  assert.match(await page.locator('#docBody .act-head').innerText(), /^index_version 4 · \d+ 项失败 · \d+ 项提示$/);
  assert.ok(await page.locator('#docBody .line').count() >= 3);
  const line = page.locator('#docBody .line', { hasText: '.inbox-failed/scan.pdf' });
  // An old record's kind prefix is not the user's business; the reason reads in the page's language.
  assert.equal(await line.locator('small').innerText(), '没有提取到文字（可能是扫描版 PDF，请先做 OCR）');
  assert.equal(await page.locator('#docBody .line b', { hasText: 'SQLite' }).first().innerText(), 'SQLite 可以查询');
  await page.evaluate(() => window.i18n.set('en'));
  assert.equal(await line.locator('small').innerText(), 'no text extracted (possibly a scanned PDF; OCR it first)');
  assert.equal(await page.locator('#docBody .line b', { hasText: 'SQLite' }).first().innerText(), 'SQLite is queryable');
  assert.match(await page.locator('#docBody .line', { hasText: 'inbox: files that will not be converted' }).innerText(),
    /1 file\(s\); refused documents are kept in .*\.inbox-failed/);
  await page.evaluate(() => window.i18n.set('zh'));
  assert.match(await page.locator('#docBody .line', { hasText: '收件箱：不会转换的文件' }).innerText(),
    /1 file\(s\); refused documents are kept in .*\.inbox-failed/);
  fs.rmSync(refused, { recursive: true });
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#dlgDoctor').isHidden(), true);
  await ctx.close();
});

test('agent activity summarises the audit file', async () => {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}T${pad(now.getHours())}:05:00`;
  fs.writeFileSync(path.join(ready.home, 'mcp-audit.jsonl'), [
    JSON.stringify({ at: today, tool: 'search', ok: true, elapsed_ms: 12, detail: 'tomatoes' }),
    'not json',
    JSON.stringify({ at: today, tool: 'write_note', ok: false, elapsed_ms: 3, detail: '<b>denied</b>' }),
  ].join('\n') + '\n');
  const { ctx, page } = await openPage(ready);
  await mainShown(page);
  await page.click('#btnAgent');
  await page.waitForSelector('#agentBody .line');
  const body = await page.locator('#agentBody').innerText();
  assert.match(body, /今日 2 次调用 · 失败 1/);
  assert.deepEqual(await page.locator('#agentBody .line b').allInnerTexts(), ['write_note', 'search']);
  assert.deepEqual(await page.locator('#agentBody .tag').allInnerTexts(), ['ERR', 'OK']);
  assert.match(body, /<b>denied<\/b>/);
  assert.equal(await page.locator('#agentBody .hours i').count() > 0, true);
  await ctx.close();
});

test('agent-server tab: status, read-only rule, client snippets, save', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  await page.click('#btnSettings');
  await page.click('[data-tab="mcp"]');
  await page.waitForFunction(() => document.getElementById('mcpSnippet').textContent.includes('quillmere'));
  assert.equal(await page.locator('#setFoot').isHidden(), true);
  assert.match(await page.locator('#mcpSummary').innerText(), /写笔记：/);
  assert.doesNotMatch(await page.locator('#mcpSnippet').innerText(), /--read-only/);
  await page.fill('#mcpPaths', 'a，b;;c');
  await page.fill('#mcpDaily', '');
  await page.check('#mcpReadOnly');
  await page.waitForFunction(() => document.getElementById('mcpSnippet').textContent.includes('--read-only'));
  assert.equal(await page.locator('#mcpAllowWrite').isDisabled(), true);
  assert.equal(await page.locator('#mcpPaths').isDisabled(), true);
  await page.selectOption('#mcpClient', 'vscode');
  await page.waitForFunction(() => /servers/.test(document.getElementById('mcpSnippet').textContent));
  await page.click('#mcpSave');
  await assertEventually(async () => /MCP 设置已保存/.test(await hint(page).textContent()));
  const patch = calls.find((c) => c.command === 'save_mcp_settings').args.patch;
  assert.deepEqual(Object.keys(patch), ['allow_write', 'write_dir', 'write_allow_paths', 'allow_maintenance',
    'read_only', 'ingest_after_write', 'max_write_bytes', 'daily_token_budget', 'weekly_token_budget', 'http']);
  assert.deepEqual(patch.write_allow_paths, ['a', 'b', 'c']);
  assert.equal(patch.daily_token_budget, 0);
  const saved = JSON.parse(fs.readFileSync(path.join(ready.home, 'mcp.json'), 'utf8'));
  assert.equal(saved.read_only, true);
  assert.match(await page.locator('#mcpBudget').innerText(), /今日已用 \d+ \/ ∞/);
  await page.uncheck('#mcpReadOnly');
  assert.equal(await page.locator('#mcpMaint').isEnabled(), true);
  await page.check('#mcpMaint');
  await page.waitForFunction(() => !document.getElementById('mcpSnippet').textContent.includes('--read-only'));
  await ctx.close();
});

test('about pane: the build, an update found on the loopback manifest, downloaded, verified and started', async () => {
  const { ctx, page } = await openPage(ready);
  await mainShown(page);
  await page.waitForFunction(() => /^v\d/.test(document.getElementById('verLine').textContent));
  await page.click('#verLine');
  await page.waitForSelector('[data-pane="about"]:not([hidden])');
  await page.waitForFunction(() => document.getElementById('aboutInfo').textContent.includes('引擎索引版本'));
  assert.match(await page.locator('#aboutVer').innerText(), /^v0\.1\.5　·　\S+ 构建　·　\S+\/\S+$/);
  assert.match(await page.locator('#updEndpoint').innerText(), /^更新清单：/);
  await page.click('#updCheck');
  await page.waitForFunction(() => !/检查中/.test(document.getElementById('updChip').textContent), null, { timeout: 30000 });
  assert.equal(await page.locator('#updChip').innerText(), '有新版本 0.2.0');
  assert.equal(await page.locator('#updNote span').count(), 3, 'notes, date and current version are separate pieces');
  assert.match(await page.locator('#updNote').innerText(), /^Faster answers　·　发布：2026-01-15.*　·　（当前 v0\.1\.5）$/);
  assert.equal(await page.locator('#updInstall').isVisible(), true);
  await page.click('#updInstall');
  await page.waitForFunction(() => /已下载|安装失败/.test(document.getElementById('updChip').textContent), null, { timeout: 30000 });
  assert.equal(await page.locator('#updChip').innerText(), '已下载');
  assert.match(await page.locator('#updNote').innerText(), /^downloaded 0\.2\.0/);
  assert.equal(await ready.get('/__test/installer-started'), true);
  await ctx.close();
});

test('the language switch lays English over the page and is kept across reloads', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  const chip = await chipText(page);
  await page.click('#langSwitch [data-lang="en"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('qm.ui.lang')), 'en');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.locator('#btnIngest').innerText(), 'Update library');
  assert.match(await chipText(page), /^\d+ docs \/ \d+ chunks/);
  assert.equal(await page.getAttribute('#q', 'placeholder'), 'Ask your notes, e.g. how did I judge the choice of vector database?');
  await page.reload();
  await mainShown(page);
  assert.equal(await page.locator('#newChat').innerText(), 'New chat');
  await page.click('#hist .hist-item >> nth=0');
  await page.waitForSelector('.msg-ai');
  await shot(page, 'main-en-wide');
  await page.click('#newChat');
  await page.locator('.sug').first().click();
  await page.waitForFunction(() => !document.querySelector('.msg-ai.pending') && document.querySelector('.msg-ai'), null, { timeout: 60000 });
  const sent = calls.filter((c) => c.command === 'ask').at(-1).args;
  assert.equal(sent.lang, 'en');
  assert.equal(sent.question, 'What ideas did I have about agent distillation?');
  await page.click('#btnSettings');
  await page.waitForSelector('#dlgSettings:not([hidden])');
  assert.match(await page.getAttribute('#setDataDir', 'placeholder'), /^Empty = default \(.+\)$/);
  await shot(page, 'settings-en-wide');
  await page.keyboard.press('Escape');
  await page.click('#langSwitch [data-lang="zh"]');
  assert.equal(await page.locator('#btnIngest').innerText(), '更新知识库');
  assert.equal(await chipText(page), chip);
  assert.equal(await page.evaluate(() => localStorage.getItem('qm.ui.lang')), 'zh');
  await ctx.close();
});

// The Chinese texts the page draws as whole texts: the text and the three translated
// attributes of its document, and the literals of its script that are not pieces of a line
// composed with values (those lines are matched by the translator's rules as a whole).
function pageTexts(html, script) {
  const CJK = /[\u4e00-\u9fff]/;
  const texts = new Set();
  const fromMarkup = (markup, atEdges) => {
    const segments = markup.split(/<[^>]*>/);
    segments.forEach((seg, i) => {
      if (atEdges && ((i === 0 && atEdges.before) || (i === segments.length - 1 && atEdges.after))) return;
      if (CJK.test(seg)) texts.add(seg.replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
    });
    for (const m of markup.matchAll(/(?:placeholder|title|aria-label)="([^"]*)"/g)) if (CJK.test(m[1])) texts.add(m[1]);
  };
  fromMarkup(html.replace(/<script[\s\S]*?<\/script>/g, ''));
  for (const m of script.matchAll(/(\+\s*)?'((?:[^'\\\n]|\\.)*)'(\s*\+)?/g)) {
    const literal = m[2].replace(/\\'/g, "'").replace(/\\\\/g, '\\');
    if (!CJK.test(literal)) continue;
    const edges = { before: !!m[1], after: !!m[3] };
    if (literal.includes('<')) fromMarkup(literal, edges);
    else if (!edges.before && !edges.after) texts.add(literal);
  }
  return [...texts];
}

test('every Chinese text of the page has its English, and the dialogs show no Chinese in English', async () => {
  const html = await (await fetch(ready.url)).text();
  const own = PAGE_SCRIPTS.filter((name) => name !== 'icons.js' && name !== 'i18n.js');
  const script = (await Promise.all(own.map(async (name) => (await fetch(ready.url + name)).text()))).join('\n');
  const texts = pageTexts(html, script);
  assert.ok(texts.length > 150, `only ${texts.length} texts were found in the page`);
  const { ctx, page } = await openPage(ready, { lang: 'en' });
  await mainShown(page);
  const untranslated = await page.evaluate(async (list) => {
    const box = document.createElement('div');
    box.hidden = true;
    document.body.appendChild(box);
    const probes = list.map((text) => {
      const el = document.createElement('span');
      box.appendChild(el);
      el.textContent = text;
      return { text, el };
    });
    await new Promise((r) => setTimeout(r, 50));
    const left = probes.filter((p) => p.el.textContent === p.text).map((p) => p.text);
    box.remove();
    return left;
  }, texts);
  assert.deepEqual(untranslated, []);
  // The drawn document, dialogs included, holds no Chinese outside the user's own content.
  const shownChinese = await page.evaluate(() => {
    const CJK = /[\u4e00-\u9fff]/;
    // The user's own texts (chats, notes, paths, the example paths of the agent tab) and the
    // language switch itself.
    const own = '#hist [translate="no"], #convInner, #srcList, #setVault, #obVault, #mcpPaths, #langSwitch';
    const left = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (CJK.test(n.nodeValue) && !n.parentElement.closest(own)) left.push(n.nodeValue.trim());
    }
    document.querySelectorAll('[placeholder], [title], [aria-label]').forEach((el) => {
      if (el.closest(own)) return;
      for (const a of ['placeholder', 'title', 'aria-label']) if (CJK.test(el.getAttribute(a) || '')) left.push(`${a}: ${el.getAttribute(a)}`);
    });
    return left;
  });
  assert.deepEqual(shownChinese, []);
  await ctx.close();
});

test('narrow window: one column with the sidebar and the sources as drawers', async () => {
  for (const lang of ['zh', 'en']) {
    const { ctx, page } = await openPage(ready, { viewport: NARROW, lang });
    await mainShown(page);
    assert.equal(await page.locator('#btnMenu').isVisible(), true);
    assert.equal(await page.locator('#btnSources').isVisible(), true);
    const sideBox = async () => (await page.locator('#side').boundingBox());
    assert.ok((await sideBox()).x < 0, 'the sidebar starts off screen');
    await page.click('#btnMenu');
    await page.waitForTimeout(350);
    assert.equal((await sideBox()).x, 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('show-side')), true);
    await page.mouse.click(NARROW.width - 40, 400);
    await page.waitForTimeout(350);
    assert.equal(await page.evaluate(() => document.body.className), '');
    await page.click('#btnMenu');
    await page.locator('#hist .hist-item', { hasText: 'How often should I water' }).click();
    await page.waitForSelector('.msg-ai');
    assert.equal(await page.evaluate(() => document.body.className), '', 'opening a session closes the drawer');
    await page.locator('.msg-ai .cite').first().click();
    await page.waitForTimeout(350);
    assert.equal(await page.evaluate(() => document.body.classList.contains('show-src')), true);
    await shot(page, `main-${lang}-narrow`);
    await page.mouse.click(20, 400);
    // The settings button sits in the sidebar, a drawer in this layout.
    await page.click('#btnMenu');
    await page.click('#btnSettings');
    await page.waitForSelector('#dlgSettings:not([hidden])');
    await shot(page, `settings-${lang}-narrow`);
    await ctx.close();
  }
  // The three columns stand side by side from 1041 px on.
  const { ctx, page } = await openPage(ready, { viewport: { width: 1041, height: 800 } });
  await mainShown(page);
  assert.equal(await page.locator('#btnMenu').isHidden(), true);
  assert.equal(await page.locator('#btnSources').isHidden(), true);
  assert.equal((await page.locator('#side').boundingBox()).x, 0);
  await page.setViewportSize({ width: 1040, height: 800 });
  assert.equal(await page.locator('#btnMenu').isVisible(), true);
  await ctx.close();
});

// Whether each element can be brought into the window and is the one drawn at its centre.
async function reachable(page, selectors) {
  return page.evaluate((list) => list.filter((sel) => {
    const el = document.querySelector(sel);
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    if (r.height === 0 || r.top < 0 || r.bottom > window.innerHeight + 0.5 || r.left < 0 || r.right > window.innerWidth + 0.5) return true;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !(hit && el.contains(hit));
  }), selectors);
}

const SIDE_ACTIONS = ['#newChat', '#rset summary', '#btnSettings', '#btnDoctor', '#btnAgent', '#btnDataDir', '#verLine'];

test('thirty chats: the history keeps whole entries and scrolls; every sidebar action is reachable in short windows', async () => {
  for (let i = 1; i <= 30; i++) {
    const r = await fetch(ready.url + 'ipc/sessions_create', { method: 'POST', body: JSON.stringify({ title: `Chat number ${i} about watering`, collection: 'all' }) });
    assert.equal((await r.json()).ok, true);
  }
  {
    const { ctx, page } = await openPage(ready, { viewport: { width: 1320, height: 700 } });
    await mainShown(page);
    await page.waitForFunction(() => document.querySelectorAll('#hist .hist-item').length >= 30);
    await shot(page, 'history-30-zh-1320x700');
    const items = await page.evaluate(() => Array.from(document.querySelectorAll('#hist .hist-item')).map((b) => {
      const r = b.getBoundingClientRect();
      return { top: r.top, height: r.height, fits: b.scrollHeight <= b.clientHeight + 1 };
    }));
    const tallest = Math.max(...items.map((i) => i.height));
    assert.ok(items.every((i) => i.height >= 24 && i.height === tallest && i.fits), `entries shrank: ${items.map((i) => i.height).join(',')}`);
    assert.ok(items.every((i, k) => k === 0 || i.top >= items[k - 1].top + items[k - 1].height), 'entries overlap');
    assert.ok(await page.evaluate(() => { const h = document.getElementById('hist'); return h.scrollHeight > h.clientHeight; }), 'the list scrolls');
    // With the retrieval settings open the actions below them stay reachable.
    await page.click('#rset summary');
    assert.deepEqual(await reachable(page, SIDE_ACTIONS), []);
    await ctx.close();
  }
  // The smallest window the shell allows, in both languages, the sidebar as a drawer.
  for (const lang of ['zh', 'en']) {
    const { ctx, page } = await openPage(ready, { viewport: { width: 900, height: 600 }, lang });
    await mainShown(page);
    await page.waitForFunction(() => document.querySelectorAll('#hist .hist-item').length >= 30);
    await page.click('#btnMenu');
    await page.waitForTimeout(350);
    await page.click('#rset summary');
    await shot(page, `short-${lang}-900x600`);
    assert.deepEqual(await reachable(page, SIDE_ACTIONS), []);
    await shot(page, `short-${lang}-900x600-scrolled`);
    await ctx.close();
  }
});

test('a 300-character word in a question and an answer wraps inside the conversation', async () => {
  const word = 'snake_case_' + 'x'.repeat(289);
  assert.equal(word.length, 300);
  await ready.post('/__test/llm-answer', [`The file ${word} holds it [S1]. `, `Another line: ${word}`]);
  try {
    for (const viewport of [WIDE, NARROW]) {
      const { ctx, page } = await openPage(ready, { viewport });
      await mainShown(page);
      await ask(page, `Where is ${word} about tomatoes?`);
      const widths = await page.evaluate(() => {
        const conv = document.getElementById('conv');
        const right = conv.getBoundingClientRect().right;
        return {
          overflow: conv.scrollWidth - conv.clientWidth,
          page: document.documentElement.scrollWidth - window.innerWidth,
          outside: Array.from(document.querySelectorAll('#convInner .msg-user div, #convInner .md, #convInner .msg-ai'))
            .filter((el) => el.getBoundingClientRect().right > right + 0.5).length,
        };
      });
      assert.deepEqual(widths, { overflow: 0, page: 0, outside: 0 });
      assert.match(await page.locator('.msg-ai .md').last().innerText(), /snake_case_x+/);
      await ctx.close();
    }
  } finally {
    await ready.post('/__test/llm-answer', []);
  }
});

test('English mode translates the interface, never the user\'s question, title or answer', async () => {
  await ready.post('/__test/llm-answer', ['例如 设置 [S1]']);
  try {
    const { ctx, page } = await openPage(ready, { lang: 'en' });
    await mainShown(page);
    await page.click('#newChat');
    await ask(page, '设置');
    assert.equal(await page.locator('.msg-user div').last().textContent(), '设置');
    await page.waitForSelector('#hist .hist-item.on');
    assert.equal(await page.locator('#hist .hist-item.on').textContent(), '设置');
    assert.equal(await page.locator('#hist .hist-item.on').getAttribute('title'), '设置');
    await ask(page, '数据：番茄');
    assert.equal(await page.locator('.msg-user div').last().textContent(), '数据：番茄');
    // An answer that begins like an interface rule ("例如 …" is "e.g. …" there).
    await ask(page, 'How often should I water the tomatoes?');
    assert.match(await page.locator('.msg-ai .md').last().innerText(), /^例如 设置/);
    // The interface around them is English.
    assert.equal(await page.locator('#btnSettings').innerText(), 'Settings');
    assert.match(await page.locator('.msg-ai .show-src').last().innerText(), /^View \d+ sources?$/);
    const count = await page.locator('#srcCount').innerText();
    assert.match(count, /^(1 item|[02-9]\d* items|1\d+ items)$/);
    await ctx.close();
  } finally {
    await ready.post('/__test/llm-answer', []);
  }
});

test('a first question whose 24th unit halves an emoji keeps its title; the host refuses what the window refuses', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  await page.click('#newChat');
  const question = 'w'.repeat(23) + '🍅 tomatoes and watering';
  await ask(page, question);
  const created = calls.filter((c) => c.command === 'sessions_create').at(-1);
  assert.equal(created.args.title, 'w'.repeat(23));
  await page.waitForSelector('#hist .hist-item.on');
  assert.equal(await page.locator('#hist .hist-item.on').textContent(), 'w'.repeat(23));
  await ctx.close();

  // A lone surrogate cannot travel in JSON text: the window's argument reader refuses it.
  const count = async () => (await (await fetch(ready.url + 'ipc/sessions_list', { method: 'POST', body: '{}' })).json()).value.length;
  const chats = await count();
  for (const body of ['{"title":"\\ud83c","collection":"all"}', '"a text"', '[1]', '{"title":']) {
    const r = await (await fetch(ready.url + 'ipc/sessions_create', { method: 'POST', body })).json();
    assert.equal(r.ok, false, body);
    assert.equal(r.error, 'invalid args for command sessions_create: not a JSON object');
  }
  assert.equal(await count(), chats);
});

async function axeViolations(page, where) {
  await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found.map((f) => `${where}: ${f}`);
}

test('keyboard and screen readers: dialogs hold and give back the focus, names and live regions, no serious axe finding', async () => {
  const found = [];
  {
    const host = await startHost();
    try {
      const { ctx, page } = await openPage(host);
      await page.waitForSelector('#onboarding:not([hidden])');
      found.push(...await axeViolations(page, 'onboarding'));
      await ctx.close();
    } finally {
      await host.stop();
    }
  }
  const { ctx, page } = await openPage(ready);
  await mainShown(page);
  await page.locator('#hist .hist-item', { hasText: 'How often should I water' }).first().click();
  await page.waitForSelector('.msg-ai .md');
  found.push(...await axeViolations(page, 'main view'));
  assert.equal(await page.getAttribute('#hint', 'aria-live'), 'polite');
  assert.deepEqual(await page.locator('#langSwitch button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-pressed'))), ['true', 'false']);

  // Settings: the focus moves in, Tab stays inside, Escape gives it back to the opener.
  await page.focus('#btnSettings');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#dlgSettings:not([hidden])');
  assert.equal(await page.evaluate(() => document.getElementById('dlgSettings').contains(document.activeElement)), true);
  assert.equal(await page.evaluate(() => {
    const d = document.querySelector('#dlgSettings [role="dialog"]');
    return document.getElementById(d.getAttribute('aria-labelledby')).textContent;
  }), '设置');
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(i % 7 === 6 ? 'Shift+Tab' : 'Tab');
    assert.equal(await page.evaluate(() => document.getElementById('dlgSettings').contains(document.activeElement)), true,
      `Tab ${i} left the dialog for ${await page.evaluate(() => document.activeElement.outerHTML.slice(0, 80))}`);
  }
  for (const tab of ['general', 'model', 'mcp', 'about']) {
    await page.click(`[data-tab="${tab}"]`);
    if (tab === 'mcp') await page.waitForFunction(() => document.getElementById('mcpSnippet').textContent.includes('quillmere'));
    if (tab === 'about') await page.waitForFunction(() => document.getElementById('aboutInfo').textContent.length > 0);
    found.push(...await axeViolations(page, `settings ${tab}`));
  }
  // A message while the dialog is open is shown on top of it.
  await page.click('[data-tab="mcp"]');
  await page.click('#mcpCopy');
  await page.waitForSelector('#toast:not([hidden])');
  const tb = await page.locator('#toast').boundingBox();
  assert.equal(await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y).closest('#toast'), [tb.x + tb.width / 2, tb.y + tb.height / 2]), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#dlgSettings').isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btnSettings');

  // Diagnostics and agent activity close with Escape too.
  await page.click('#btnDoctor');
  await page.waitForSelector('#docBody .act-head');
  found.push(...await axeViolations(page, 'diagnostics'));
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#dlgDoctor').isHidden(), true);
  await page.click('#btnAgent');
  await page.waitForSelector('#dlgAgent:not([hidden])');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#dlgAgent').isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btnAgent');

  // The version line is a control of its own.
  await page.focus('#verLine');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-pane="about"]:not([hidden])');
  await page.keyboard.press('Escape');
  assert.deepEqual(found, []);
  await ctx.close();
});

test('while the library updates, the composer says why it cannot send', async () => {
  const { ctx, page } = await openPage(ready);
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/ipc/ingest', async (route) => { await held; await route.continue(); });
  await mainShown(page);
  assert.equal(await page.locator('#composerNote').isHidden(), true);
  await page.click('#btnIngest');
  await page.waitForSelector('#composerNote:not([hidden])');
  assert.equal(await page.locator('#composerNote').innerText(), '正在更新知识库，完成后才能提问');
  assert.equal(await page.locator('#btnSend').isDisabled(), true);
  await page.click('#langSwitch [data-lang="en"]');
  assert.equal(await page.locator('#composerNote').innerText(), 'Updating the library — you can ask again when it finishes');
  await page.click('#langSwitch [data-lang="zh"]');
  release();
  await page.waitForSelector('#composerNote', { state: 'hidden', timeout: 120000 });
  assert.equal(await page.locator('#btnSend').isEnabled(), true);
  await ctx.close();
});

test('screens before the main view in both languages and sizes: boot and onboarding', async () => {
  const host = await startHost();
  try {
    for (const [lang, viewport, size] of [['zh', NARROW, 'narrow'], ['en', WIDE, 'wide'], ['en', NARROW, 'narrow']]) {
      const { ctx, page } = await openPage(host, { viewport, lang, holdStatusMs: 1500 });
      await shot(page, `boot-${lang}-${size}`);
      await page.waitForSelector('#onboarding:not([hidden])');
      if (lang === 'en') assert.equal(await page.locator('.ob-pane[data-pane="1"] h2').innerText(), 'Choose your knowledge base');
      await shot(page, `onboarding-${lang}-${size}`);
      await ctx.close();
    }
  } finally {
    await host.stop();
  }
});

// A data folder whose model cache holds the generated models, as a user would put it in place.
function dataDirWithModels() {
  const dir = tempDir('data');
  fs.symlinkSync(MODELS, path.join(dir, 'models'));
  return dir;
}

test('boot failure: the screen says what failed, a late page learns it from the status, Settings mends it', async () => {
  const host = await startHost({ vault: ready.vault, models: tempDir('no-models') });
  try {
    const { ctx, page } = await openPage(host);
    await page.waitForSelector('#bootText[data-failed="1"]', { timeout: 60000 });
    await shot(page, 'boot-failed-zh-wide');
    const text = await page.locator('#bootText').innerText();
    assert.match(text, /^启动失败（引擎初始化）：.+/);
    assert.match(text, /请点下方「设置」改正出错的文件夹或模型/);
    assert.equal(await page.locator('#bootTitle').innerText(), '启动失败');
    assert.equal(await page.locator('#bootSettings').isVisible(), true);
    assert.equal(await page.locator('#app').isHidden(), true);
    await ctx.close();

    // A page opened after the failure has missed engine:error: the status holds the reason.
    for (const lang of ['zh', 'en']) {
      const late = await openPage(host, { lang });
      await late.page.waitForSelector('#bootText[data-failed="1"]', { timeout: 10000 });
      if (lang === 'en') {
        await shot(late.page, 'boot-failed-en-wide');
        assert.match(await late.page.locator('#bootText').innerText(), /^Start-up failed \(engine initialisation\): .+\nClick "Settings" below/);
        assert.equal(await late.page.locator('#bootTitle').innerText(), 'Start-up failed');
        const chinese = await late.page.evaluate(() => {
          const left = [];
          const walker = document.createTreeWalker(document.getElementById('boot'), NodeFilter.SHOW_TEXT);
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            if (/[\u4e00-\u9fff]/.test(n.nodeValue) && !n.parentElement.closest('[translate="no"]')) left.push(n.nodeValue);
          }
          return left;
        });
        assert.deepEqual(chinese, []);
      }
      await late.ctx.close();
    }

    // Settings over the failed start: a data folder with the models opens the engine.
    const { ctx: ctx2, page: page2, problems } = await openPage(host);
    await page2.waitForSelector('#bootText[data-failed="1"]', { timeout: 10000 });
    await page2.click('#bootSettings');
    await page2.waitForSelector('#dlgSettings:not([hidden])');
    const box = await page2.locator('#setSave').boundingBox();
    assert.equal(await page2.evaluate(([x, y]) => document.elementFromPoint(x, y).closest('#setSave') !== null,
      [box.x + box.width / 2, box.y + box.height / 2]), true, 'the settings lie over the start screen');
    await page2.fill('#setDataDir', dataDirWithModels());
    await page2.click('#setSave');
    await mainShown(page2, 60000);
    assert.equal(await page2.locator('#boot').isHidden(), true);
    assert.equal(await page2.locator('#dlgSettings').isHidden(), true);
    assert.match(await chipText(page2), /^\d+ 篇 \/ \d+ 切片/);
    assert.deepEqual(problems, []);
    await ctx2.close();
  } finally {
    await host.stop();
  }
});

test('status reads that fail: retried with their count, the fifth stops the boot visibly', async () => {
  // Failures are injected on the wire in front of the real host.
  for (const failures of [2, 99]) {
    let reads = 0;
    const { ctx, page } = await openPage(ready, {
      beforeLoad: (p) => p.route('**/ipc/app_status', async (route) => {
        reads++;
        if (reads > failures) return route.continue();
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: `<i>busy</i> ${reads}` }) });
      }),
    });
    if (failures === 2) {
      await mainShown(page);
      assert.equal(await page.locator('#bootText').getAttribute('data-failed'), null);
    } else {
      await page.waitForSelector('#bootText[data-failed="1"]', { timeout: 15000 });
      assert.match(await page.locator('#bootText').innerText(), /^启动失败（读取应用状态）：<i>busy<\/i> 5/);
      await page.waitForTimeout(2500);
      assert.equal(reads, 5, 'no status is requested after the fifth failure');
      assert.equal(await page.locator('#boot').isVisible(), true);
    }
    await ctx.close();
  }
});

test('the waiting line counts the seconds and the failures while the engine is not ready', async () => {
  let reads = 0;
  const { ctx, page } = await openPage(ready, {
    beforeLoad: (p) => p.route('**/ipc/app_status', async (route) => {
      reads++;
      if (reads === 2) return route.fulfill({ contentType: 'application/json', body: '{"ok":false,"error":"swapping"}' });
      if (reads <= 3) return route.fulfill({ contentType: 'application/json', body: '{"ok":true,"value":{"configured":true,"ready":false}}' });
      return route.continue();
    }),
  });
  await page.waitForSelector('#bootText [data-progress]');
  await page.waitForFunction(() => /状态查询连续失败 1 次：swapping/.test(document.getElementById('bootText').textContent));
  assert.match(await page.locator('#bootText').innerText(), /正在载入本地 embedding 模型…\n已等待 \d+s（每秒重试一次）/);
  await mainShown(page, 15000);
  await ctx.close();
});

// ---------------------------------------------------------------------------------------------
// Texts that say what happened and what to do, in the page's language, and short or wide windows.

const SHORT = { width: 1320, height: 700 };
const SMALLEST = { width: 900, height: 600 };
const CJK_TEXT = /[\u4e00-\u9fff]/;

// The interface's texts on the screen that are Chinese although the page is English (the
// user's own texts excepted).
async function chineseLeftInEnglish(page) {
  return page.evaluate(() => {
    const CJK = /[\u4e00-\u9fff]/;
    const own = '[translate="no"], #langSwitch';
    const left = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (CJK.test(n.nodeValue) && !n.parentElement.closest(own) && n.parentElement.getClientRects().length) left.push(n.nodeValue.trim());
    }
    return left;
  });
}

test('a failed model call keeps the passages; a question over 4,000 characters waits in the composer', async () => {
  await ready.post('/__test/llm-fail', 401);
  try {
    for (const lang of ['zh', 'en']) {
      const { ctx, page, calls } = await openPage(ready, { lang });
      await mainShown(page);
      await page.click('#newChat');
      await ask(page, 'How often should I water the tomatoes?');
      const answer = page.locator('.msg-ai').last();
      const notice = await answer.locator('.notice.bad').innerText();
      if (lang === 'zh') assert.match(notice, /^大模型调用失败，已降级为检索结果。 \S/);
      else assert.match(notice, /^The LLM call failed; fell back to retrieval results\. \S/);
      assert.match(await answer.locator('.recall').innerText(), /Water tomatoes deeply twice a week/);
      await shot(page, `llm-error-${lang}-1320x860`);

      // Too long: said while typing, nothing sent, the text kept.
      const long = 'water '.repeat(700).trim() + '!';
      assert.ok(Array.from(long).length > 4000);
      const before = calls.length;
      await page.fill('#q', long);
      await page.waitForSelector('#composerNote:not([hidden])');
      assert.match(await page.locator('#composerNote').innerText(),
        lang === 'zh' ? /^问题太长，还不能发送：有 4200 个字，超过 4000 个字的上限/ :
          /^The question is too long to send: It has 4200 characters, more than the limit of 4000/);
      assert.equal(await page.locator('#btnSend').isDisabled(), true);
      await page.press('#q', 'Enter');
      await page.waitForTimeout(200);
      assert.deepEqual(calls.slice(before).filter((c) => c.command === 'ask' || c.command === 'sessions_create'), []);
      assert.equal(await page.inputValue('#q'), long);
      await shot(page, `question-too-long-${lang}-1320x860`);
      await page.fill('#q', long.slice(0, 3999));
      await page.waitForSelector('#composerNote', { state: 'hidden' });
      assert.equal(await page.locator('#btnSend').isEnabled(), true);
      await page.fill('#q', '');
      if (lang === 'en') assert.deepEqual(await chineseLeftInEnglish(page), []);
      await ctx.close();
    }
  } finally {
    await ready.post('/__test/llm-fail', 0);
  }
});

test('the history shows the current chat; every scope\'s plan line and the empty history are English in English', async () => {
  const { ctx, page } = await openPage(ready, { viewport: SHORT, lang: 'en' });
  await mainShown(page);
  await page.waitForFunction(() => document.querySelectorAll('#hist .hist-item').length >= 30);
  // The oldest chat, far down the list, then a new one: it leads the list and is shown.
  await page.evaluate(() => { const h = document.getElementById('hist'); h.scrollTop = h.scrollHeight; });
  await page.locator('#hist .hist-item').last().click();
  await page.click('#newChat');
  await page.click('#cols [data-col="my_opinion_lib"]');
  await ask(page, 'How often should I water the tomatoes?');
  await page.waitForSelector('#hist .hist-item.on');
  const shown = await page.evaluate(() => {
    const h = document.getElementById('hist').getBoundingClientRect();
    const on = document.querySelector('#hist .hist-item.on');
    if (!on) return 'no current chat';
    const r = on.getBoundingClientRect();
    return r.top >= h.top - 0.5 && r.bottom <= h.bottom + 0.5 ? 'shown' : `hidden at ${r.top} in ${h.top}..${h.bottom}`;
  });
  assert.equal(shown, 'shown');
  assert.match(await page.locator('.plan').last().innerText(), /^Retrieval plan: scope=My thinking\s+mode=\w+/);
  assert.doesNotMatch(await page.locator('.plan').last().innerText(), CJK_TEXT);
  assert.deepEqual(await chineseLeftInEnglish(page), []);
  await shot(page, 'history-current-en-1320x700');
  await ctx.close();
});

test('a setting that cannot work is refused with what is accepted, and nothing is saved', async () => {
  const stored = ready.settings().global_shortcut;
  for (const lang of ['zh', 'en']) {
    const { ctx, page } = await openPage(ready, { lang });
    await mainShown(page);
    await page.click('#btnSettings');
    await page.waitForSelector('#dlgSettings:not([hidden])');
    await page.fill('#setShortcut', 'Ctrl+Banana');
    await page.click('#setSave');
    const prefix = lang === 'zh' ? '保存失败：' : 'Save failed: ';
    await assertEventually(async () => (await hint(page).textContent()).startsWith(prefix + 'the global shortcut Ctrl+Banana is not a key combination'),
      30000, async () => await hint(page).textContent());
    assert.match(await hint(page).textContent(), /nothing was saved: write modifiers \(Ctrl, Alt, Shift, Super\).*for example Ctrl\+Shift\+Space/);
    assert.doesNotMatch(await hint(page).textContent(), /注册|another program/);
    assert.equal(await page.locator('#dlgSettings').isVisible(), true, 'the dialog stays with what was typed');
    assert.equal(await page.inputValue('#setShortcut'), 'Ctrl+Banana');
    assert.equal(ready.settings().global_shortcut, stored);
    await shot(page, `shortcut-refused-${lang}-1320x860`);

    await page.click('[data-tab="mcp"]');
    await page.waitForFunction(() => document.getElementById('mcpSnippet').textContent.includes('quillmere'));
    const before = fs.existsSync(path.join(ready.home, 'mcp.json')) ? fs.readFileSync(path.join(ready.home, 'mcp.json'), 'utf8') : null;
    await page.fill('#mcpHttp', '0.0.0.0:3939');
    await page.click('#mcpSave');
    await assertEventually(async () => (await hint(page).textContent()).startsWith(prefix + 'the HTTP listen address 0.0.0.0:3939 is not a loopback address'),
      30000, async () => await hint(page).textContent());
    assert.match(await hint(page).textContent(), /127\.0\.0\.1:3939\), or leave it empty/);
    assert.doesNotMatch(await hint(page).textContent(), /MCP settings saved|MCP 设置已保存/);
    const after = fs.existsSync(path.join(ready.home, 'mcp.json')) ? fs.readFileSync(path.join(ready.home, 'mcp.json'), 'utf8') : null;
    assert.equal(after, before);
    await shot(page, `mcp-address-refused-${lang}-1320x860`);
    await ctx.close();
  }
});

test('the inbox says once what a pass did, with the reasons and how to retry, in either language', async () => {
  const pass = {
    kind: 'inbox', moved: 0, converted: 13, duplicates: 1, pending: 0, refused: 5, interrupted: 1, not_convertible: 1, failed: 0,
    refusals: [
      { file: '.inbox-failed/scan.pdf', interrupted: false, reason: 'no text extracted (possibly a scanned PDF; OCR it first)' },
      { file: '.inbox-failed/broken.docx', interrupted: false, reason: 'could not open the ZIP: bad header' },
      { file: '.inbox-failed/crash.html', interrupted: true, reason: 'the app stopped while converting this file' },
    ],
  };
  const zh = await openPage(ready, { lang: 'zh' });
  const en = await openPage(ready, { lang: 'en' });
  await mainShown(zh.page);
  await mainShown(en.page);
  await en.page.waitForTimeout(300);
  await ready.post('/__test/emit', { event: 'engine:autoingest', payload: pass });
  const zhText = '收件箱： 转换了 13 个文档。 1 个与之前转换过的相同，已归档，没有生成新笔记。 5 个无法转换，已移到 .inbox-failed： ' +
    'scan.pdf: 没有提取到文字（可能是扫描版 PDF，请先做 OCR） broken.docx: could not open the ZIP: bad header ' +
    '原因见"系统诊断"；改好后放回 .inbox 可以再试一次。 1 个在转换途中程序退出，已移到 .inbox-failed，不会再自动转换： crash.html 放回 .inbox 可以再试一次。 ' +
    '1 个不是可转换的类型，留在 .inbox（可转换：pdf、csv、htm、html、docx、pptx、xlsx、epub）。';
  const enText = 'Inbox: Converted 13 documents. 1 document was converted before: archived, no new note. ' +
    '5 documents could not be converted and were moved to .inbox-failed: scan.pdf: no text extracted (possibly a scanned PDF; OCR it first) ' +
    'broken.docx: could not open the ZIP: bad header Reasons are in "Diagnostics"; once mended, drop it into .inbox again to try once more. ' +
    '1 document was being converted when the app stopped, and was moved to .inbox-failed; not converted automatically again: crash.html ' +
    'Drop it into .inbox again to try once more. 1 file is of a type that is not converted, left in .inbox (converted: pdf, csv, htm, html, docx, pptx, xlsx, epub).';
  await assertEventually(async () => (await hint(zh.page).textContent()) === zhText, 10000, async () => await hint(zh.page).textContent());
  await assertEventually(async () => (await hint(en.page).textContent()) === enText, 10000, async () => await hint(en.page).textContent());
  for (const { page } of [zh, en]) assert.doesNotMatch(await hint(page).textContent(), /Config error|cannot be converted/);
  assert.deepEqual(await chineseLeftInEnglish(en.page), []);
  await shot(zh.page, 'inbox-report-zh-1320x860');
  await shot(en.page, 'inbox-report-en-1320x860');
  // A pass that only moved notes says just that.
  await ready.post('/__test/emit', { event: 'engine:autoingest', payload: { kind: 'inbox', moved: 2, converted: 0, pending: 0, refused: 0 } });
  await assertEventually(async () => (await hint(en.page).textContent()) === 'Inbox: Moved in 2 text files.', 10000,
    async () => await hint(en.page).textContent());
  await assertEventually(async () => (await hint(zh.page).textContent()) === '收件箱： 搬入 2 个文本文件。');
  await zh.ctx.close();
  await en.ctx.close();
});

test('short and small windows: the sidebar footer in view, one top-bar row in English, no stale tooltip', async () => {
  const FOOT = ['#btnSettings', '#btnDoctor', '#btnAgent', '#btnDataDir', '#verLine'];
  // In view where they stand, without scrolling anything.
  const outOfView = (page) => page.evaluate((list) => list.filter((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    if (r.height === 0 || r.top < 0 || r.bottom > window.innerHeight + 0.5) return true;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !(hit && document.querySelector(sel).contains(hit));
  }), FOOT);
  for (const lang of ['zh', 'en']) {
    {
      const { ctx, page } = await openPage(ready, { viewport: SHORT, lang });
      await mainShown(page);
      await page.waitForFunction(() => document.querySelectorAll('#hist .hist-item').length >= 30);
      assert.deepEqual(await outOfView(page), []);
      await page.click('#rset summary');
      assert.deepEqual(await outOfView(page), []);
      await shot(page, `sidebar-footer-${lang}-1320x700`);
      await ctx.close();
    }
    {
      const { ctx, page } = await openPage(ready, { viewport: WIDE, lang });
      await mainShown(page);
      // The longest texts the bar carries: large counts, work pending and no language model.
      await page.evaluate(() => window.qm.store.set({ status: Object.assign({}, window.qm.store.get().status,
        { documents: 12345, chunks: 678901, pending: 1234, llm_configured: false }) }));
      const rows = await page.evaluate(() => new Set(Array.from(document.querySelector('.topbar').children)
        .filter((el) => el.getClientRects().length).map((el) => Math.round(el.getBoundingClientRect().top + el.getBoundingClientRect().height / 2))).size);
      assert.equal(rows, 1, 'the top bar is one row');
      assert.match(await chipText(page), lang === 'zh' ? /^12345 篇 \/ 678901 切片 · 待索引 1234$/ : /^12345 docs \/ 678901 chunks · 1234 pending$/);
      await shot(page, `topbar-${lang}-1320x860`);
      await ctx.close();
    }
    {
      const { ctx, page } = await openPage(ready, { viewport: SMALLEST, lang });
      await mainShown(page);
      const box = await page.locator('#btnMenu').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.waitForTimeout(350);
      // What stays under the pointer, behind the open drawer, carries no tooltip of its own.
      const tips = await page.evaluate(([x, y]) => document.elementsFromPoint(x, y)
        .filter((el) => !el.closest('#side') && el.closest('[title]')).map((el) => el.closest('[title]').id || el.tagName),
      [box.x + box.width / 2, box.y + box.height / 2]);
      assert.deepEqual(tips, []);
      assert.deepEqual(await outOfView(page), []);
      await shot(page, `drawer-${lang}-900x600`);
      await ctx.close();
    }
  }
});

test('progress lines and fixed texts of the program read in the page\'s language; status texts say what is true', async () => {
  const { ctx, page } = await openPage(ready, { lang: 'zh' });
  await mainShown(page);
  await ready.post('/__test/emit', { event: 'engine:progress', payload: { phase: 'index', message: 'indexed 64 / 545', done: 64, total: 545 } });
  await assertEventually(async () => (await page.locator('#progressMsg').textContent()) === '已索引 64 / 545');
  await page.click('#langSwitch [data-lang="en"]');
  assert.equal(await page.locator('#progressMsg').textContent(), 'indexed 64 / 545');
  await ready.post('/__test/emit', { event: 'engine:progress', payload: { phase: 'done', message: 'ingest complete: scanned 86 notes, wrote 3 chunks, indexed 3', done: 3, total: 3 } });
  await assertEventually(async () => (await page.locator('#progressMsg').textContent()) === 'ingest complete: scanned 86 notes, wrote 3 chunks, indexed 3');
  await page.click('#langSwitch [data-lang="zh"]');
  assert.equal(await page.locator('#progressMsg').textContent(), '入库完成：扫描 86 篇笔记，写入 3 个切片，索引 3 个');

  // An update of a library that is up to date says so, and the next rebuild does not keep it.
  await page.click('#btnIngest');
  await assertEventually(async () => /^更新完成：扫描 \d+ 篇，/.test(await hint(page).textContent()), 120000,
    async () => await hint(page).textContent());
  assert.doesNotMatch(await hint(page).textContent(), /写入 0 个切片，新索引 0 个/);
  await page.click('#btnReindex');
  await page.click('#confirmYes');
  await page.waitForSelector('#progress:not([hidden])');
  assert.doesNotMatch(await hint(page).textContent(), /更新完成/);
  await assertEventually(async () => /重建完成/.test(await hint(page).textContent()), 120000, async () => await hint(page).textContent());

  // A build that cannot update itself says so in words for the user.
  await ready.post('/__test/updates-unsigned', true);
  try {
    await page.click('#btnSettings');
    await page.click('[data-tab="about"]');
    await page.click('#updCheck');
    await assertEventually(async () => /这个版本不能自己更新/.test(await page.locator('#updNote').textContent()));
    await page.evaluate(() => window.i18n.set('en'));
    assert.match(await page.locator('#updNote').textContent(), /^the updater is unavailable: this build cannot update itself .*install the release package by hand$/);
    assert.doesNotMatch(await page.locator('#updNote').textContent(), /QUILLMERE_/);
    await shot(page, 'update-unsigned-en-1320x860');
    await page.evaluate(() => window.i18n.set('zh'));
    await page.keyboard.press('Escape');
  } finally {
    await ready.post('/__test/updates-unsigned', false);
  }

  // Opening a source where nothing can open it names the file instead of a raw error.
  await ready.post('/__test/open-fails', true);
  try {
    await ask(page, 'How often should I water the tomatoes?');
    await page.locator('#srcList .open-src').first().click();
    await assertEventually(async () => (await hint(page).textContent()) ===
      `没有程序能打开这条来源（没有注册 Obsidian，也没有文件管理器）。请自己打开这个文件：${ready.vault}/garden/tomatoes.md`, 10000,
      async () => await hint(page).textContent());
    assert.doesNotMatch(await hint(page).textContent(), /no handler|open failed/);
  } finally {
    await ready.post('/__test/open-fails', false);
  }
  await ctx.close();
});

test('tray ingest and auto-ingest events reach the page', async () => {
  const { ctx, page, calls } = await openPage(ready);
  await mainShown(page);
  // The event stream is connected and, idle past two seconds, has carried a keep-alive: the
  // events after it must still be read.
  await page.waitForTimeout(2500);
  await ready.post('/__test/emit', { event: 'engine:autoingest', payload: { kind: 'ingested', changed: 2, elapsed_ms: 1234 } });
  await assertEventually(async () => (await hint(page).textContent()) === '已自动收进 2 篇新笔记（1.2s）', 10000,
    async () => await hint(page).textContent());
  await ready.post('/__test/emit', { event: 'engine:autoingest', payload: { kind: 'failed', message: '<b>disk</b>' } });
  await assertEventually(async () => (await hint(page).textContent()) === '自动入库失败（不影响检索）：<b>disk</b>');
  await page.click('#langSwitch [data-lang="en"]');
  for (const [payload, shown] of [
    [{ kind: 'ingested', changed: 3, elapsed_ms: 1234 }, 'Auto-ingested 3 new notes (1.2s)'],
    [{ kind: 'ingested', changed: 1, elapsed_ms: 850 }, 'Auto-ingested 1 new note (850ms)'],
    [{ kind: 'failed', message: '更新知识库' }, 'Auto-ingest failed (search still works): 更新知识库'],
    [{ kind: 'inbox', moved: 1, converted: 2, pending: 3 }, 'Inbox: Moved in 1 text file. Converted 2 documents. 3 documents still to convert.'],
  ]) {
    await ready.post('/__test/emit', { event: 'engine:autoingest', payload });
    await assertEventually(async () => (await hint(page).textContent()) === shown, 10000,
      async () => await hint(page).textContent());
  }
  await page.click('#langSwitch [data-lang="zh"]');
  await ready.post('/__test/emit', { event: 'tray:ingest', payload: null });
  await assertEventually(async () => calls.some((c) => c.command === 'ingest'));
  await assertEventually(async () => /更新完成/.test(await hint(page).textContent()), 120000,
    async () => await hint(page).textContent());
  await ctx.close();
  await ready.stop();
});
