// A stand-in for the maker's account, platform and update server on 127.0.0.1: the paths, fields
// and reply envelope {code, msg, data} the interface speaks. It records every request.
import http from 'node:http';

function b64url(obj) {
  return Buffer.from(JSON.stringify(obj)).toString('base64url');
}

export class FakeServer {
  constructor() {
    this.requests = [];
    this.users = new Map([['alice', { userId: 1001, loginName: 'alice', password: 'secret1', userName: 'Alice', email: 'alice@example.com', phonenumber: '13800000000' }]]);
    this.tokens = new Map(); // access token -> loginName
    this.refreshTokens = new Map(); // refresh token -> loginName
    this.expiresIn = 3600;
    this.failRefresh = false;
    this.errorReportCode = 0;
    this.next = 1;
    // When set, answers every request in place of the routes: (req, res) => void.
    this.override = null;
  }

  issue(loginName) {
    const n = this.next++;
    const accessToken = `acc-tok-${n}`;
    const refreshToken = `ref-tok-${n}`;
    this.tokens.set(accessToken, loginName);
    this.refreshTokens.set(refreshToken, loginName);
    return { accessToken, refreshToken, accessTokenExpiresIn: this.expiresIn };
  }

  session(user) {
    const { password: _p, ...record } = user;
    return { ...this.issue(user.loginName), ...record };
  }

  requestsTo(path) {
    return this.requests.filter((r) => r.path === path);
  }

  route(method, path, body, headers) {
    const ok = (data = null) => [200, { code: 0, msg: 'ok', data }];
    const fail = (code, msg) => [200, { code, msg, data: null }];
    const bearer = (headers.authorization ?? '').replace(/^Bearer /, '');
    switch (`${method} ${path}`) {
      case 'POST /api/v1/auth/login': {
        const user = this.users.get(body.loginName);
        if (!user || user.password !== body.password) return fail(1001, '用户名或密码错误');
        return ok(this.session(user));
      }
      case 'POST /api/v1/auth/refresh': {
        const name = this.refreshTokens.get(body.refreshToken);
        if (this.failRefresh || !name) return fail(401, '无效的刷新令牌');
        return ok(this.issue(name));
      }
      case 'GET /api/v1/auth/me': {
        const name = this.tokens.get(bearer);
        if (!name) return [401, { code: 401, msg: '登录已过期，请重新登录' }];
        const { password: _p, ...record } = this.users.get(name);
        return ok(record);
      }
      case 'POST /api/v1/auth/logout':
        this.tokens.delete(bearer);
        return ok();
      case 'GET /api/v1/auth/captcha':
        return ok({ captchaId: 'c1', image: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' });
      case 'POST /api/v1/ai/device/register':
      case 'POST /api/v1/ai/device/refresh': {
        const uid = this.tokens.get(headers['x-user-token'] ?? '') ? 1001 : 0;
        return ok({ accessToken: `h.${b64url({ uid })}.s`, refreshToken: `h.${b64url({ uid })}.r`, expiresIn: 3600 });
      }
      case 'POST /api/v1/ai/device/unregister':
      case 'POST /api/v1/version/install-report':
        return ok();
      case 'POST /api/v1/client/error-report':
        return this.errorReportCode === 0 ? ok() : fail(this.errorReportCode, 'report refused');
      default:
        return [404, { code: 404, msg: 'not found' }];
    }
  }

  start() {
    this.server = http.createServer((req, res) => {
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization, X-User-Token');
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
      if (req.method === 'OPTIONS') {
        res.writeHead(204).end();
        return;
      }
      if (this.override) {
        this.override(req, res);
        return;
      }
      let raw = '';
      req.on('data', (c) => (raw += c));
      req.on('end', () => {
        const url = new URL(req.url, 'http://127.0.0.1');
        let body = null;
        try {
          body = raw ? JSON.parse(raw) : null;
        } catch {
          body = raw;
        }
        this.requests.push({ method: req.method, path: url.pathname, headers: req.headers, body });
        const [status, reply] = this.route(req.method, url.pathname, body ?? {}, req.headers);
        // A text reply is a scripted event stream, bytes a file.
        if (Buffer.isBuffer(reply)) res.writeHead(status, { 'Content-Type': 'application/octet-stream' }).end(reply);
        else if (typeof reply === 'string') res.writeHead(status, { 'Content-Type': 'text/event-stream' }).end(reply);
        else res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(reply));
      });
    });
    return new Promise((resolve) =>
      this.server.listen(0, '127.0.0.1', () => {
        this.url = `http://127.0.0.1:${this.server.address().port}`;
        resolve(this);
      }),
    );
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
