// The gateway's relay end to end, side by side with reading the vendor stream directly, both read
// by `curl -N` (a whole process each, so curl's own start-up is on both sides): a stream of 10,000
// small deltas, the vendor writing each delta on its own as a model does, and the time from
// curl's start to the first event it prints. A and B run in turn so drift hits both alike.
// And the test host's peak memory growth while it relays a 50 MiB request to a local runtime
// (its peak resident size after, less its resident size before, read from /proc).
// Needs a dev build (the test host) and tests/e2e's packages:
//   node bench/gateway_relay.mjs            (ROUNDS=15 DELTAS=10000 by default)
//   SERVE=1 node bench/gateway_relay.mjs    prints the two curl commands and keeps serving, for
//                                           timing them with an outside tool
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Testhost } from '../tests/e2e/support/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 15);
const DELTAS = Number(process.env.DELTAS ?? 10000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(2)} ms (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)})`;

const chunk = (content) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`;

// An OpenAI-compatible vendor: "/v1/chat/completions" streams DELTAS deltas, "/v1/first" one delta
// and then the end a moment later (so the first event stands alone).
function startVendor() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (req.url === '/v1/big/chat/completions') {
        res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content: 'ok' } }] }));
        return;
      }
      if (req.url === '/v1/first/chat/completions') {
        res.write(chunk('首'));
        setTimeout(() => res.end('data: [DONE]\n\n'), 20);
        return;
      }
      for (let i = 0; i < DELTAS; i++) res.write(chunk('tok '));
      res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const body = (base) => JSON.stringify({ vendorType: 'ollama', baseUrl: base, model: 'm', messages: [{ role: 'user', content: 'hi' }] });

// The curl arguments of the direct read and of the relayed one.
function commands(vendorBase, host, path) {
  const vendorUrl = `${vendorBase}${path}`;
  const direct = ['-N', '-s', '-X', 'POST', '-H', 'Content-Type: application/json', '-H', 'Accept: text/event-stream', '--data-binary', JSON.stringify({ model: 'm', stream: true, messages: [] }), `${vendorUrl}/chat/completions`];
  const relayed = ['-N', '-s', '-H', `Authorization: Bearer ${host.token}`, '-H', 'Content-Type: application/json', '-H', 'Accept: text/event-stream', '--data-binary', body(vendorUrl), `${host.url}/api/ai/chat-stream`];
  return { direct, relayed };
}

// One curl run: the time to its first "data:" line and to its end, and the bytes and events read.
function run(args) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn('curl', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let first;
    let bytes = 0;
    let events = 0;
    let tail = '';
    child.stdout.on('data', (d) => {
      first ??= performance.now() - start;
      bytes += d.length;
      const text = tail + d.toString('latin1');
      events += text.split('\n\n').length - 1;
      tail = text.slice(text.lastIndexOf('\n\n') + 2);
    });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve({ first, total: performance.now() - start, bytes, events }) : reject(new Error(`curl ended with ${code}`))));
  });
}

// The same read by this process's own HTTP client, without a process start on either side: the
// time from sending to the first event and to the end.
function fetchRun(args) {
  const url = args.at(-1);
  const headers = {};
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '-H') {
      const [k, ...v] = args[i + 1].split(': ');
      headers[k] = v.join(': ');
    }
  }
  const data = args[args.indexOf('--data-binary') + 1];
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const req = http.request(url, { method: 'POST', headers, agent: false }, (res) => {
      let first;
      let bytes = 0;
      res.on('data', (d) => {
        first ??= performance.now() - start;
        bytes += d.length;
      });
      res.on('end', () => resolve({ first, total: performance.now() - start, bytes, events: 0 }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

// CPU milliseconds the process has used (user and system, all its threads, in 10 ms ticks).
const cpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
};

async function sideBySide(name, a, b, pick, runner = run) {
  await runner(a);
  await runner(b);
  const [as, bs, ratios] = [[], [], []];
  let last;
  let relayCpu = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const cpu = cpuMs(hostPid);
    const ra = await runner(a);
    relayCpu += cpuMs(hostPid) - cpu;
    const rb = await runner(b);
    as.push(pick(ra));
    bs.push(pick(rb));
    ratios.push(pick(ra) / pick(rb));
    last = { ra, rb };
  }
  console.log(`${name}`);
  console.log(`  through the gateway: ${fmt(as)}  (${last.ra.events} events, ${last.ra.bytes} bytes)`);
  console.log(`  direct:              ${fmt(bs)}  (${last.rb.events} events, ${last.rb.bytes} bytes)`);
  console.log(`  gateway / direct, pair by pair: median ${median(ratios).toFixed(3)}`);
  console.log(`  the test host's CPU time per relayed run: ${(relayCpu / ROUNDS).toFixed(1)} ms`);
  return { a: median(as), b: median(bs) };
}

// kB of a /proc/<pid>/status line.
const status = (pid, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// The test host's peak growth while it relays one 50 MiB chat request to a local runtime.
async function largeBody(vendorBase, host) {
  const size = 50 << 20;
  const dir = mkdtempSync(path.join(tmpdir(), 'tm-gateway-bench-'));
  try {
    const file = path.join(dir, 'body.json');
    const text = 'a'.repeat(60) + ' ';
    writeFileSync(file, JSON.stringify({ vendorType: 'ollama', baseUrl: `${vendorBase}/big`, model: 'm', messages: [{ role: 'user', content: text.repeat(Math.ceil(size / text.length)).slice(0, size) }] }));
    const pid = host.child.pid;
    const before = status(pid, 'VmRSS');
    const peakBefore = status(pid, 'VmHWM');
    await run(['-s', '-o', '/dev/null', '-H', `Authorization: Bearer ${host.token}`, '-H', 'Content-Type: application/json', '--data-binary', `@${file}`, `${host.url}/api/ai/chat`]);
    const grown = (status(pid, 'VmHWM') - before) * 1024;
    console.log(`a 50 MiB request to a local runtime through the test host: peak growth ${(grown / 2 ** 20).toFixed(1)} MiB, ${(grown / size).toFixed(2)}x the content (resident ${(before / 1024).toFixed(1)} MiB before, peak ${(peakBefore / 1024).toFixed(1)} MiB before)`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const host = await Testhost.start();
const hostPid = host.child.pid;
const vendor = await startVendor();
const vendorBase = `http://127.0.0.1:${vendor.address().port}/v1`;
try {
  const whole = commands(vendorBase, host, '');
  const first = commands(vendorBase, host, '/first');
  if (process.env.SERVE) {
    const quote = (args) => 'curl ' + args.map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
    console.log(`relayed: ${quote(whole.relayed)}`);
    console.log(`direct:  ${quote(whole.direct)}`);
    await new Promise((resolve) => process.once('SIGINT', resolve));
  } else {
    await largeBody(vendorBase, host);
    const w = await sideBySide(`a stream of ${DELTAS} deltas, curl's start to its end`, whole.relayed, whole.direct, (r) => r.total);
    const rate = (ms) => ((DELTAS / ms) * 1000).toFixed(0);
    console.log(`  rate: ${rate(w.a)} deltas/s through the gateway, ${rate(w.b)} direct (${((w.b / w.a) * 100).toFixed(1)}% of the direct rate)`);
    const f = await sideBySide("one delta, curl's start to the first event", first.relayed, first.direct, (r) => r.first);
    console.log(`  first event later by: ${(f.a - f.b).toFixed(2)} ms`);
    const wn = await sideBySide(`a stream of ${DELTAS} deltas, by this process's HTTP client`, whole.relayed, whole.direct, (r) => r.total, fetchRun);
    console.log(`  rate: ${rate(wn.a)} deltas/s through the gateway, ${rate(wn.b)} direct (${((wn.b / wn.a) * 100).toFixed(1)}% of the direct rate)`);
    const fn = await sideBySide("one delta, by this process's HTTP client, sent to the first event", first.relayed, first.direct, (r) => r.first, fetchRun);
    console.log(`  first event later by: ${(fn.a - fn.b).toFixed(2)} ms`);
  }
} finally {
  await host.stop();
  vendor.closeAllConnections?.();
  vendor.close();
}
