import { describe, expect, it } from 'vitest';
import { classifyVendorError, cutUnits } from './errors';

describe('classifyVendorError', () => {
  it.each([
    ["This model's maximum context length is 8192 tokens, you requested 9000", 'ai:context-overflow'],
    ['prompt is too long', 'ai:context-overflow'],
    ['HTTP 413: request entity too large (limit 1048576)', 'ai:context-payload-too-large'],
    ['HTTP 401: Incorrect API key provided: sk-t••••••••6789', 'ai:vendor-auth-invalid'],
    ['身份验证失败', 'ai:vendor-auth-invalid'],
    ['insufficient_quota: You exceeded your current quota', 'ai:vendor-quota-exceeded'],
    ['HTTP 429: Too Many Requests', 'ai:vendor-rate-limit'],
    ['requests per minute exceeded', 'ai:vendor-rate-limit'],
    ['payment required', 'ai:vendor-quota-exceeded'],
    ['timeout: Operation timed out after 30000 milliseconds', 'ai:vendor-timeout'],
    ['network error: Failed to connect to 127.0.0.1 port 9', 'ai:vendor-network'],
    ['音乐生成上游失败', 'ai:platform-music-error'],
    ['HTTP 502: 502 Bad Gateway', 'ai:vendor-gateway-error'],
    ['blocked by content_filter', 'ai:vendor-content-filter'],
    [
      "An assistant message with 'tool_calls' must be followed by tool messages responding to each 'tool_call_id'. The following tool_call_ids did not have response messages: call_1",
      'ai:conversation-tool-history-invalid',
    ],
    ['InvalidParameter: function.arguments must be valid JSON', 'ai:vendor-tool-args-malformed'],
    ['Supported API model names are deepseek-chat', 'ai:vendor-model-not-found'],
    ['The model `gpt-9` does not exist', 'ai:vendor-model-not-found'],
    ['unknown vendorType: tallowmere-platform', 'sc:config-vendor-type-unknown'],
    ['read ECONNRESET', 'ai:platform-network-reset'],
    ['something else entirely', 'ai:vendor-unknown'],
  ])('%s → %s', (raw, code) => {
    expect(classifyVendorError(raw).errorCode).toBe(code);
  });

  it('names both token counts of a context overflow and the rule texts word for word', () => {
    expect(classifyVendorError('maximum context length is 8192 tokens, requested 9000').zh).toContain(
      '模型上限 8192 tokens，本次请求 9000 tokens。',
    );
    expect(classifyVendorError('429').zh).toBe(
      '触发厂家速率限制(短时间请求过多)。请等待 10–30 秒后重试,或在 AI 配置中切换到其它厂家。',
    );
    expect(classifyVendorError('x'.repeat(300)).zh).toBe(`AI 厂家返回错误:${'x'.repeat(240)}…`);
  });

  it('cuts whole characters only', () => {
    expect(cutUnits('ab😀', 3)).toBe('ab…');
    expect(cutUnits('abc', 3)).toBe('abc');
  });
});
