// Speed figures of the assistant's file and PDF tools, read end to end in Chromium against the real
// core: fs_list recursive over a tree of 5,000 entries; fs_list of a file 6 levels deep through
// folders of 5,000 children each (the path resolution alone); fs_split_pdf of 200 pages into 20
// ranges; fs_pdf_to_text of 100 pages beside pdftotext on the same stored file; fs_download of
// 100 MiB from a loopback server beside curl plus the core's own import of the same bytes, with the
// page's JS heap before and after. A fake model server scripts the tool call; the figure is the
// time from its tool-call answer to the next request, which carries the result: the tool's own
// work plus the loop's hand-over. The page's main-thread task time over the same span (Chromium's
// TaskDuration) shows how much of the wall time was the page's CPU. Needs a dev build (the test
// host), tests/e2e's and ui's packages, pdftotext and curl:
//   node bench/assistant_tools_timeline.mjs            (ONLY=list,pdf,download picks groups)
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { FakeModel, text, toolCall } from '../tests/e2e/support/fake-model.mjs';
import { closeBrowser, openInterface, Testhost, waitUntil } from '../tests/e2e/support/harness.mjs';

const { PDFDocument, StandardFonts } = createRequire(new URL('../ui/package.json', import.meta.url))('pdf-lib');
// The core fetches from loopback only under its test switch.
process.env.TALLOWMERE_ALLOW_LOOPBACK_FETCH = '1';
const ONLY = new Set((process.env.ONLY ?? 'list,pdf,download').split(','));
const DOWNLOAD_BYTES = 100 * 1048576;

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => x.toFixed(1);

async function call(host, command, args) {
  const reply = await host.invoke(command, args);
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.value;
}

const folder = (host, workspaceId, parentId, name) => call(host, 'create_resource', { params: { workspaceId, parentId, name, type: 'folder', icon: null, mimeType: null } });
const files = (host, workspaceId, parentId, prefix, n) =>
  call(host, 'import_resources', {
    params: { workspaceId, parentId, files: Array.from({ length: n }, (_, i) => ({ fileName: `${prefix}${String(i).padStart(4, '0')}.txt`, mimeType: null, size: 0, relativePath: null, bytes: [] })) },
  });

// A PDF of `pages` pages, each some 40 lines of text, so every page has a text layer.
async function textPdf(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage([595, 842]);
    for (let line = 0; line < 40; line++) {
      page.drawText(`Page ${n} line ${line}: the quick brown fox jumps over the lazy dog ${n * 100 + line}`, { x: 40, y: 800 - line * 19, size: 10, font });
    }
  }
  return doc.save();
}

const importBytes = (host, workspaceId, parentId, fileName, bytes, mimeType = 'application/pdf') =>
  call(host, 'import_resources', { params: { workspaceId, parentId, files: [{ fileName, mimeType, size: bytes.length, relativePath: fileName, bytes: Array.from(bytes) }] } });

// A POST of a large body on a connection of its own. A pooled client may pick a kept-alive
// connection the host is closing for idleness (5 s), and writing 140 MB into it fails (EPIPE).
function postOnNewConnection(address, text) {
  const u = new URL(address);
  const headers = { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) };
  return new Promise((resolve, reject) => {
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname, method: 'POST', agent: false, headers }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        try {
          resolve(JSON.parse(Buffer.concat(parts).toString()));
        } catch (error) {
          reject(error);
        }
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(text);
  });
}

function timeMs(work) {
  const t = performance.now();
  work();
  return performance.now() - t;
}

async function seed(host, workspaceId) {
  // 50 folders of 99 files: 5,000 entries in all below "大目录".
  const top = await folder(host, workspaceId, null, '大目录');
  for (let i = 0; i < 50; i++) {
    const sub = await folder(host, workspaceId, top.id, `子目录${String(i).padStart(2, '0')}`);
    await files(host, workspaceId, sub.id, '文件', 99);
  }
  // Six levels, each a folder of 4,999 files and the next level.
  let parent = null;
  const names = [];
  for (let level = 1; level <= 6; level++) {
    const next = await folder(host, workspaceId, parent, `层${level}`);
    names.push(`层${level}`);
    await files(host, workspaceId, next.id, `填充${level}_`, 4999);
    parent = next.id;
  }
  await files(host, workspaceId, parent, '目标', 1);
  return `${names.join('/')}/目标0000.txt`;
}

const host = await Testhost.start();
const model = await new FakeModel().start();
const arrivals = new Map();
const handle = model.handle.bind(model);
model.handle = (req, res) => {
  if (req.url === '/v1/chat/completions') arrivals.set(model.requests.length, performance.now());
  handle(req, res);
};
try {
  const { page } = await openInterface(host);
  page.on('console', (m) => {
    if (m.type() === 'error') console.error(`[page] ${m.text()}`);
  });
  await page.getByTestId('workbench').waitFor();
  await page.getByTestId('chat-empty-unconfigured').getByRole('button', { name: '⚡ 立即配置(向导式)' }).click();
  const card = page.getByTestId('runtime-custom');
  await card.getByTestId('base-url').fill(model.baseUrl);
  await card.getByTestId('api-key').fill('sk-bench');
  // A model id with a 2,000,000-token window: five listings of 5,000 entries stay in the history
  // without a compaction, which would take the fake server's scripted answers.
  model.models = [{ id: 'fake-grok-4-fast' }];
  await card.getByTestId('fetch-models').click();
  await card.getByTestId('bind-chat').waitFor();
  await card.getByTestId('bind-chat').selectOption('fake-grok-4-fast');
  await waitUntil(async () => page.evaluate(() => Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1'))), 'the binding');
  await page.getByTestId('wizard-done').click();
  const [ws] = await call(host, 'list_workspaces');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const heapMb = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
  };

  // One scripted call; answers the wall time of the tool's span and the page's task time in it.
  let round = 0;
  async function timed(name, args, waitMs = 120000) {
    round += 1;
    const done = `完成 ${round}`;
    model.replies.push(toolCall(`c${round}`, name, args), text(done));
    const before = model.requests.length;
    const cpuBefore = await taskSeconds();
    const input = page.getByTestId('chat-input');
    await input.fill(`请执行第 ${round} 次`);
    await input.press('Enter');
    try {
      await waitUntil(async () => (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(done)), done, waitMs);
    } catch (error) {
      const last = model.requests.at(-1);
      console.error(`stuck: ${model.requests.length} requests, last ${last?.url}: ${JSON.stringify(last?.body)?.slice(0, 600)}`);
      console.error((await page.getByTestId('msg-assistant').allInnerTexts()).slice(-2).join('\n---\n').slice(0, 800));
      throw error;
    }
    const cpu = ((await taskSeconds()) - cpuBefore) * 1000;
    const chats = [...arrivals.keys()].filter((k) => k >= before).sort((a, b) => a - b);
    const last = model.chatRequests().at(-1).body.messages.find((m) => m.role === 'tool' && m.tool_call_id === `c${round}`);
    if (!last || !JSON.parse(last.content).ok) throw new Error(`${name} failed: ${last?.content?.slice(0, 500)}`);
    return { wall: arrivals.get(chats[1]) - arrivals.get(chats[0]), cpu };
  }

  // With PROFILE=<folder>, one further round of each figure runs under the page's CPU profiler
  // and its profile is written there (open it in the browser's developer tools).
  let profiles = 0;
  async function profiled(name, args) {
    if (!process.env.PROFILE) return;
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    await timed(name, args);
    const { profile } = await cdp.send('Profiler.stop');
    profiles += 1;
    mkdirSync(process.env.PROFILE, { recursive: true });
    writeFileSync(path.join(process.env.PROFILE, `${profiles}-${name}.cpuprofile`), JSON.stringify(profile));
  }

  async function measure(label, name, args, rounds = ROUNDS) {
    const walls = [];
    const cpus = [];
    for (let i = 0; i < rounds; i++) {
      const t = await timed(name, args);
      walls.push(t.wall);
      cpus.push(t.cpu);
    }
    await profiled(name, args);
    return { label, wall: median(walls), cpu: median(cpus) };
  }

  // Everything is seeded first; the page then settles (the explorer hears every change) in one
  // untimed round before anything is timed.
  const deep = ONLY.has('list') ? await seed(host, ws.id) : null;
  let hundred = null;
  if (ONLY.has('pdf')) {
    const pdfs = await folder(host, ws.id, null, 'PDF');
    await importBytes(host, ws.id, pdfs.id, '两百页.pdf', await textPdf(200));
    [hundred] = await importBytes(host, ws.id, pdfs.id, '一百页.pdf', await textPdf(100));
  }
  await timed('agent_task_get', {}, 600000);

  // The loop's own hand-over, beside the others: a tool that calls no command.
  // The loop's hand-over grows with the conversation, which every figure's rounds lengthen: the run
  // alone is measured again right before each figure, over the same history, and each figure is
  // also told beyond that.
  let base;
  const runAlone = async () => {
    base = await measure('agent_task_get (the run alone, reference)', 'agent_task_get', {});
    console.log(`${base.label}: median ${fmt(base.wall)} ms wall, page tasks ${fmt(base.cpu)} ms`);
  };
  const report = (r, target) =>
    console.log(`${r.label}: median ${fmt(r.wall)} ms wall, page tasks ${fmt(r.cpu)} ms; beyond the run alone ${fmt(r.wall - base.wall)} ms wall, ${fmt(r.cpu - base.cpu)} ms page tasks; ${target}`);
  const measured = async (label, name, args, rounds) => {
    await runAlone();
    return measure(label, name, args, rounds);
  };

  if (ONLY.has('list')) {
    // The path alone, as the tool resolves it: one core call from here (loopback HTTP included).
    const names = deep.split('/');
    const resolving = [];
    for (let i = 0; i < ROUNDS; i++) {
      const t = performance.now();
      const nodes = await call(host, 'resolve_resource_path', { workspaceId: ws.id, parentId: null, names });
      resolving.push(performance.now() - t);
      if (nodes.length !== names.length) throw new Error(`resolve_resource_path found ${nodes.length} of ${names.length}`);
    }
    console.log(`resolve_resource_path of the 6-level path, core call alone: median ${fmt(median(resolving))} ms`);
    report(await measured('fs_list of a file 6 levels deep (5,000 children each)', 'fs_list', { path: deep }), 'target 30 ms');
    report(await measured('fs_list recursive, 5,000 entries', 'fs_list', { path: '大目录', recursive: true }), 'target 300 ms');
  }

  if (ONLY.has('pdf')) {
    const ranges = Array.from({ length: 20 }, (_, i) => `${i * 10 + 1}-${i * 10 + 10}`);
    report(await measured('fs_split_pdf, 200 pages into 20 ranges', 'fs_split_pdf', { path: 'PDF/两百页.pdf', ranges, output_dir: 'PDF/拆分' }), 'target 2000 ms');
    const stored = await call(host, 'get_resource_blob_path', { workspaceId: ws.id, resourceId: hundred.id });
    const scratch = mkdtempSync(path.join(os.tmpdir(), 'tm-bench-pdf-'));
    const reference = median(Array.from({ length: ROUNDS }, () => timeMs(() => execFileSync('pdftotext', ['-enc', 'UTF-8', stored, path.join(scratch, 'out.txt')]))));
    rmSync(scratch, { recursive: true, force: true });
    const r = await measured('fs_pdf_to_text, 100 pages', 'fs_pdf_to_text', { path: 'PDF/一百页.pdf', output_path: 'PDF/文本/一百页' });
    report(r, `pdftotext (process start included) ${fmt(reference)} ms, ratio ${(r.wall / reference).toFixed(2)}x (beyond the run alone ${((r.wall - base.wall) / reference).toFixed(2)}x), target 3x`);
  }

  if (ONLY.has('download')) {
    const body = randomBytes(DOWNLOAD_BYTES);
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': body.length });
      res.end(body);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/big.zip`;
    try {
      // The reference: curl into a file, then the core's own import of those bytes.
      const scratch = mkdtempSync(path.join(os.tmpdir(), 'tm-bench-dl-'));
      const curls = [];
      // Base64 only: 100 MiB as an array of numbers is past the test host's request body cap.
      const imports = { base64: [] };
      const forms = {
        base64: (fileName) => ({ params: { workspaceId: ws.id, parentId: null, files: [{ fileName, mimeType: 'application/zip', size: body.length, relativePath: fileName, bytes: [] }] }, contentsBase64: [body.toString('base64')] }),
      };
      for (let i = 0; i < 3; i++) {
        // Asynchronously: the server that answers curl runs in this process.
        const t = performance.now();
        await promisify(execFile)('curl', ['-s', '-o', path.join(scratch, 'big.zip'), url]);
        curls.push(performance.now() - t);
        for (const [form, make] of Object.entries(forms)) {
          // The request body is written before the clock starts: the figure is the core's own work.
          const request = JSON.stringify(make(`参照${form}${i}.zip`));
          const t = performance.now();
          try {
            const reply = await postOnNewConnection(`${host.url}/invoke/import_resources`, request);
            if (!reply.ok) throw new Error(reply.error);
            imports[form].push(performance.now() - t);
          } catch (error) {
            // The figure below then stands without its reference.
            console.error(`core import of 100 MiB failed: ${error.cause?.message ?? error.message}`);
          }
        }
      }
      rmSync(scratch, { recursive: true, force: true });
      const coreImport = imports.base64.length > 0 ? median(imports.base64) : NaN;
      console.log(`core import of 100 MiB as Base64: ${fmt(coreImport)} ms`);
      const reference = median(curls) + coreImport;
      const heapBefore = await heapMb();
      const r = await measured('fs_download, 100 MiB from loopback', 'fs_download', { url, save_path: '下载/big.zip' }, 3);
      const heapAfter = await heapMb();
      report(r, `curl ${fmt(median(curls))} ms + core import ${fmt(coreImport)} ms = ${fmt(reference)} ms, ratio ${(r.wall / reference).toFixed(2)}x, target 3x`);
      console.log(`page JS heap: ${fmt(heapBefore)} MB before, ${fmt(heapAfter)} MB after (${fmt(heapAfter - heapBefore)} MB), target within 20 MB`);
    } finally {
      server.close();
    }
  }
} finally {
  await closeBrowser();
  await host.stop();
  await model.stop();
}
