// Plays the test host's fake browser tabs in real Chromium pages, so the core's page scripts run
// against a real DOM and answer as a tab's web view answers them. For every tab web view the host
// adds, a page of its own is opened at the view's address; the view's page script runs first in
// every document in the page's own world, and its bridge script in an isolated world (as the
// window runs it), where the only way to the core is the bridge's invoke: its calls go to the
// host as that web view's, so a result reaches only the waiter of that tab. Each script the core
// evaluates in the tab runs in its world, in order. The page's navigations are asked of the core
// first (it may cancel them), and its loads and title reported, as the window's web view does.
import { launchBrowser } from './harness.mjs';

const BRIDGE_WORLD = 'tallowmere-bridge';
// The bridge's invoke as the window's bridge script provides it to the isolated world: the
// answer scripts only send, so the reply is not read.
const IPC_SHIM = `window.__TALLOW_IPC__ = { invoke: function (command, args) {
  __tmBridgeSend(JSON.stringify({ command: command, args: args === undefined ? {} : args }));
  return Promise.resolve(null);
} };`;

class PlayedTab {
  constructor(player, label) {
    this.player = player;
    this.label = label;
    this.queue = Promise.resolve();
    this.bridgeContext = undefined;
  }

  async open(view) {
    const browser = await launchBrowser();
    this.context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    this.page = await this.context.newPage();
    const cdp = (this.cdp = await this.context.newCDPSession(this.page));
    const main = () => this.page.mainFrame();
    cdp.on('Runtime.executionContextCreated', ({ context }) => {
      if (context.name === BRIDGE_WORLD && context.auxData?.frameId === this.frameId) this.bridgeContext = context.id;
    });
    cdp.on('Runtime.executionContextDestroyed', ({ executionContextId }) => {
      if (executionContextId === this.bridgeContext) this.bridgeContext = undefined;
    });
    cdp.on('Runtime.executionContextsCleared', () => (this.bridgeContext = undefined));
    cdp.on('Runtime.bindingCalled', ({ name, payload, executionContextId }) => {
      // The page's own world has no such binding; anything else calling it is not the bridge.
      if (name !== '__tmBridgeSend' || executionContextId !== this.bridgeContext) return;
      const { command, args } = JSON.parse(payload);
      this.player.post(`/tabs/${this.label}/invoke/${command}`, args).catch(() => {});
    });
    const { frameTree } = await cdp.send('Page.getFrameTree');
    this.frameId = frameTree.frame.id;
    await cdp.send('Page.enable');
    await cdp.send('Runtime.enable');
    await cdp.send('Runtime.addBinding', { name: '__tmBridgeSend', executionContextName: BRIDGE_WORLD });
    if (view.pageScript) await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: view.pageScript });
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: `${IPC_SHIM}\n${view.bridgeScript ?? ''}`, worldName: BRIDGE_WORLD });

    // A navigation of the top frame goes on only when the core's handler lets it.
    await this.page.route('**/*', async (route) => {
      const request = route.request();
      let topFrame = false;
      try {
        topFrame = request.isNavigationRequest() && request.frame() === main();
      } catch {
        // A request of no frame (a service worker's) is no navigation of the tab.
      }
      if (!topFrame) return route.continue();
      if (!this.coreNavigation) {
        const allowed = await this.player.post(`/tabs/${this.label}/report`, { kind: 'navigation', url: request.url() });
        if (allowed.value !== true) return route.abort('blockedbyclient');
      }
      this.coreNavigation = false;
      await this.player.post(`/tabs/${this.label}/report`, { kind: 'started', url: request.url() });
      return route.continue();
    });
    this.page.on('load', () => {
      const url = this.page.url();
      void this.player
        .post(`/tabs/${this.label}/report`, { kind: 'finished', url })
        .then(() => this.page.title())
        .then((title) => this.player.post(`/tabs/${this.label}/report`, { kind: 'title', title }))
        .catch(() => {});
    });
  }

  // Runs `job` after everything queued before it.
  enqueue(job) {
    this.queue = this.queue.then(job).catch(() => {});
    return this.queue;
  }

  async go(url) {
    // An address the core sent the view to: its own call, not a navigation to ask it about.
    this.coreNavigation = true;
    await this.page.goto(url, { waitUntil: 'commit' }).catch(() => {});
  }

  async run({ world, script }) {
    if (world === 'page') {
      await this.cdp.send('Runtime.evaluate', { expression: script });
      return;
    }
    // A document still loading gets its bridge world once its first script has run; a world whose
    // document has just gone is waited past once.
    for (let attempt = 0; attempt < 2; attempt += 1) {
      const end = Date.now() + 10000;
      while (this.bridgeContext === undefined && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      const contextId = this.bridgeContext;
      if (contextId === undefined) return;
      try {
        await this.cdp.send('Runtime.evaluate', { expression: script, contextId });
        return;
      } catch {
        if (this.bridgeContext === contextId) this.bridgeContext = undefined;
      }
    }
  }

  async close() {
    await this.context?.close().catch(() => {});
  }
}

export class TabPlayer {
  // Starts playing the tabs of `host` (a Testhost); call before any tab is created.
  static async start(host) {
    const player = new TabPlayer();
    player.host = host;
    player.tabs = new Map();
    player.abort = new AbortController();
    const res = await fetch(`${host.url}/tabs/events`, { headers: { Authorization: `Bearer ${host.token}` }, signal: player.abort.signal });
    if (!res.ok) throw new Error(`/tabs/events answered ${res.status}`);
    player.reading = player.read(res.body).catch(() => {});
    return player;
  }

  async post(path, body) {
    const res = await fetch(`${this.host.url}${path}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${this.host.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return res.json();
  }

  // The Chromium page playing the tab web view `label`.
  page(label) {
    return this.tabs.get(label)?.page;
  }

  async read(body) {
    const decoder = new TextDecoder();
    let buffered = '';
    for await (const chunk of body) {
      buffered += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffered.indexOf('\n\n')) >= 0) {
        const block = buffered.slice(0, end);
        buffered = buffered.slice(end + 2);
        const event = /^event: (.*)$/m.exec(block)?.[1];
        const data = [...block.matchAll(/^data: (.*)$/gm)].map((m) => m[1]).join('\n');
        if (event && data) this.handle(event, JSON.parse(data));
      }
    }
  }

  handle(event, payload) {
    const { label } = payload;
    if (event === 'tab-view') {
      let tab = this.tabs.get(label);
      if (!tab) {
        tab = new PlayedTab(this, label);
        this.tabs.set(label, tab);
        tab.enqueue(() => tab.open(payload));
      }
      tab.enqueue(() => tab.go(payload.url));
    } else if (event === 'tab-script') {
      const tab = this.tabs.get(label);
      tab?.enqueue(() => tab.run(payload));
    } else if (event === 'tab-closed') {
      const tab = this.tabs.get(label);
      this.tabs.delete(label);
      tab?.enqueue(() => tab.close());
    }
  }

  async stop() {
    this.abort.abort();
    await this.reading;
    for (const tab of this.tabs.values()) await tab.close();
    this.tabs.clear();
  }
}
