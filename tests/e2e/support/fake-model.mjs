// A stand-in for an OpenAI-compatible model server on 127.0.0.1: it lists its models, answers
// chat requests from a script of replies (streamed as chat-completion chunks) and image requests
// with scripted images, and records every request with whether the client ended it before the
// answer was complete.
import http from 'node:http';

const chunk = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

export const text = (content) => ({ deltas: [{ content }] });
export const toolCall = (id, name, args) => ({
  deltas: [{ tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }],
});

export class FakeModel {
  constructor() {
    this.requests = [];
    // Each reply: {status, body} for a failure, {deltas} for a stream (joined into one message
    // when the request does not ask for a stream), {hang: true} to stream one delta and then wait
    // until the client goes away, {stall: 'head'} to send nothing at all, {stall: 'first'} only
    // the head, {stall: 'drip'} a delta every 200 ms without end.
    this.replies = [];
    this.models = [{ id: 'fake-chat' }];
    // Base64 images the image endpoint answers with.
    this.images = [];
    // When set, asked first for each chat request's reply (given the request body); undefined
    // falls back to the scripted replies.
    this.respond = undefined;
  }

  async start() {
    this.server = http.createServer((req, res) => this.handle(req, res));
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.baseUrl = `http://127.0.0.1:${this.server.address().port}/v1`;
    return this;
  }

  async stop() {
    this.server.closeAllConnections?.();
    await new Promise((r) => this.server.close(r));
  }

  chatRequests() {
    return this.requests.filter((r) => r.path === '/v1/chat/completions');
  }

  // The parsed result of tool call `callId` as the last chat request sent it back to the model;
  // throws when that request holds no such result.
  toolResult(callId) {
    const m = this.chatRequests().at(-1)?.body.messages.find((x) => x.role === 'tool' && x.tool_call_id === callId);
    if (!m) throw new Error(`no tool message for ${callId}`);
    return JSON.parse(m.content);
  }

  handle(req, res) {
    let raw = '';
    req.on('data', (d) => (raw += d));
    req.on('end', () => {
      const record = { method: req.method, path: req.url, headers: req.headers, body: raw ? JSON.parse(raw) : null, closedEarly: false, done: false, receivedAt: Date.now() };
      this.requests.push(record);
      if (req.url === '/v1/models') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ data: this.models }));
        return;
      }
      if (req.url === '/v1/images/generations') {
        // One image per asked, from the scripted images in turn.
        const n = Number(record.body?.n) || 1;
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ created: 1, data: Array.from({ length: n }, (_, k) => ({ b64_json: this.images[k % this.images.length] })) }));
        record.done = true;
        return;
      }
      let reply = this.respond?.(record.body) ?? this.replies.shift() ?? text('（没有更多脚本回复）');
      // A reply made from the request it answers.
      if (typeof reply === 'function') reply = reply(record.body);
      res.on('close', () => {
        record.closedAt ??= Date.now();
      });
      if (reply.stall) {
        res.on('close', () => {
          if (!record.done) record.closedEarly = true;
        });
        if (reply.stall === 'head') return;
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.flushHeaders();
        if (reply.stall === 'drip') {
          const timer = setInterval(() => res.write(chunk({ content: '滴' })), 200);
          res.on('close', () => clearInterval(timer));
        }
        return;
      }
      if (reply.status) {
        res.writeHead(reply.status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(reply.body ?? { error: { message: `status ${reply.status}` } }));
        return;
      }
      if (record.body?.stream !== true && !reply.hang) {
        // A whole answer: the scripted deltas joined into one message.
        const message = { role: 'assistant', content: reply.deltas.map((d) => d.content ?? '').join('') };
        const calls = reply.deltas.flatMap((d) => d.tool_calls ?? []);
        if (calls.length) message.tool_calls = calls.map(({ index: _index, ...c }) => c);
        record.done = true;
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ choices: [{ index: 0, message, finish_reason: 'stop' }] }));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.on('close', () => {
        if (!record.done) record.closedEarly = true;
      });
      if (reply.hang) {
        res.write(chunk({ content: '正在生成很长的回答' }));
        record.lastWriteAt = Date.now();
        return;
      }
      for (const delta of reply.deltas) res.write(chunk(delta));
      res.write('data: [DONE]\n\n');
      record.done = true;
      res.end();
    });
  }
}

// The parsed tool results a request sends back to the model, by call id.
export function toolResults(body) {
  const out = {};
  for (const m of body?.messages ?? []) {
    if (m.role !== 'tool') continue;
    try {
      out[m.tool_call_id] = JSON.parse(m.content);
    } catch {
      out[m.tool_call_id] = m.content;
    }
  }
  return out;
}

// Scripts `calls` (each [id, name, args]) and a closing text on `model`, sends `message` on `page`,
// and waits for the text; every approval card the calls raise is allowed. `answer` is the text, or
// a function making it from the tool results the closing request carries (see toolResults), as a
// model answers from what its tools found.
export async function runScripted(page, model, message, calls, answer) {
  let closing = typeof answer === 'function' ? undefined : answer;
  const made = (body) => {
    try {
      closing = answer(toolResults(body));
    } catch (error) {
      closing = `（无法作答: ${error.message}）`;
    }
    return text(closing);
  };
  const last = typeof answer === 'function' ? made : text(answer);
  model.replies.push(...calls.map(([id, name, args]) => toolCall(id, name, args)), last);
  const input = page.getByTestId('chat-input');
  await input.fill(message);
  await input.press('Enter');
  const allow = page.getByRole('button', { name: '✓ 允许执行' });
  const end = Date.now() + 15000;
  for (;;) {
    if (await allow.count()) await allow.first().click().catch(() => {});
    if (closing !== undefined && (await page.getByTestId('msg-assistant').allInnerTexts()).some((t) => t.includes(closing))) return closing;
    if (Date.now() > end) throw new Error(`timed out waiting for the answer "${closing ?? '(not made yet)'}"`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
