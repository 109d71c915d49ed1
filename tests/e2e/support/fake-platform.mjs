// The account server plus the model platform's paths: the two catalogues, the user's capability
// switches and a scripted chat stream of data lines.
import { FakeServer } from './fake-server.mjs';

export class FakePlatform extends FakeServer {
  constructor() {
    super();
    this.catalog = {
      version: 3,
      models: [{ id: 'tm-chat', displayName: '官方对话', category: 'chat', capabilities: ['chat', 'tool-calling'], enabled: true, contextWindowTokens: 64000, maxOutputTokens: 4096 }],
      scenarioRoutes: [{ scenarioId: 'chat', capabilityCode: '基础:对话', primaryModelId: 'tm-chat', fallbackModelIds: [] }],
      defaults: {},
    };
    this.capabilityCatalog = {
      version: 1,
      capabilities: [
        { code: '基础:对话', scenarioId: 'chat', displayName: '对话', isCore: true, defaultEnabled: true, sortOrder: 1 },
        { code: '识别:图片', scenarioId: 'vision', displayName: '视觉理解', defaultEnabled: true, sortOrder: 1 },
        { code: '生成:图片', scenarioId: 'image', displayName: '图片生成', defaultEnabled: false, sortOrder: 1 },
      ],
    };
    this.userCapabilities = new Map();
    // Each chat-stream request takes the next script: a list of the texts after "data: ".
    this.streams = [];
  }

  route(method, path, body, headers) {
    const ok = (data = null) => [200, { code: 0, msg: 'ok', data }];
    const bearer = (headers.authorization ?? '').replace(/^Bearer /, '');
    switch (`${method} ${path}`) {
      case 'GET /api/v1/ai/catalog':
        return bearer.startsWith('h.') ? ok(this.catalog) : [401, { code: 401, msg: '登录已过期，请重新登录' }];
      case 'GET /api/v1/ai/capability-catalog':
        return ok(this.capabilityCatalog);
      case 'GET /api/ai/user/capabilities':
        if (!this.tokens.get(bearer)) return [401, { code: 401, msg: '登录已过期，请重新登录' }];
        return ok([...this.userCapabilities].map(([code, enabled]) => ({ code, name: code, groupName: code.split(':')[0], enabled })));
      case 'POST /api/ai/user/capabilities':
        if (!this.tokens.get(bearer)) return [401, { code: 401, msg: '登录已过期，请重新登录' }];
        this.userCapabilities = new Map(Object.entries(body));
        return ok();
      case 'POST /api/v1/ai/chat-stream': {
        if (!bearer.startsWith('h.')) return [401, { code: 401, msg: 'unauthorized' }];
        const script = this.streams.shift() ?? ['[DONE]'];
        return [200, script.map((d) => `data: ${typeof d === 'string' ? d : JSON.stringify(d)}\n\n`).join('')];
      }
      default:
        return super.route(method, path, body, headers);
    }
  }
}

export const delta = (content) => ({ choices: [{ delta: { content } }] });
