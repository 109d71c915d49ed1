import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { classifyFetchError, expandSearchQuery } from './web';
import { toolBench, type ToolBench } from './testkit';

let b: ToolBench;
beforeEach(() => {
  b = toolBench();
});
afterEach(() => b.uninstall());

describe('web_search', () => {
  it.each([
    ['下载 Python 官方手册', '下载 Python 官方手册 filetype:pdf'],
    ['年度报告 download', '年度报告 download filetype:pdf'],
    ['下载 报销表格 模板', '下载 报销表格 模板 filetype:xlsx'],
    ['劳动合同 下载', '劳动合同 下载 filetype:docx'],
    ['下载 年终总结 幻灯片', '下载 年终总结 幻灯片 filetype:pptx'],
    ['Download Excel sheet', 'Download Excel sheet filetype:xlsx'],
    ['下载 用户手册 filetype:doc', '下载 用户手册 filetype:doc'],
    ['Python 手册', 'Python 手册'],
    ['下载 电影', '下载 电影'],
  ])('expands %j to %j', (query, sent) => {
    expect(expandSearchQuery(query)).toBe(sent);
  });

  it('sends the expanded query and a clamped count, and shapes the results', async () => {
    b.core.on('web_search', (a) => ({ ok: true, query: a.query, results: [{ title: 'T', snippet: 'S', url: 'https://e.cn/1' }] }));
    const r = await b.run('web_search', { query: ' 下载 手册 ', max_results: 50 });
    expect(b.core.calls.at(-1)).toEqual({ command: 'web_search', args: { query: '下载 手册 filetype:pdf', maxResults: 20 } });
    expect(r).toEqual({ ok: true, data: { query: '下载 手册 filetype:pdf', count: 1, quality: 'normal', message: '', results: [{ title: 'T', snippet: 'S', url: 'https://e.cn/1' }] } });
  });

  it.each([
    [{ ok: true, results: [{ title: 'a', snippet: '', url: 'u' }], error: 'low_relevance: 搜索结果均未命中核心查询词' }, { ok: true, quality: 'low' }],
    [{ ok: true, results: [] }, { ok: true, data: { query: 'q', results: [], message: '未找到相关搜索结果' } }],
    [{ ok: false, results: [], error: '请求过于频繁,请等待 3 秒后重试' }, { ok: false, error: '请求过于频繁,请等待 3 秒后重试', data: { error_kind: 'rate_limit', retry_after_ms: 3000, retryable: true } }],
    [{ ok: false, results: [] }, { ok: false, error: '搜索失败' }],
  ])('answers %j', async (reply, expected) => {
    b.core.on('web_search', () => reply);
    const r = await b.run('web_search', { query: 'q' });
    if ('quality' in expected) expect((r.data as { quality: string }).quality).toBe(expected.quality);
    else expect(r).toEqual(expected);
  });

  it('refuses a blank query and reports a throw as an exception', async () => {
    expect(await b.run('web_search', { query: '  ' })).toEqual({ ok: false, error: '请提供搜索关键词(query)' });
    expect(await b.run('web_search', { query: 'q' })).toEqual({ ok: false, error: '搜索异常: Command web_search not found' });
  });
});

describe('web_fetch', () => {
  it.each([
    ['spa_fragment_unsupported: 页面由脚本渲染', { error_kind: 'spa_fragment_unsupported', retryable: false, suggested_fallback: 'browser' }],
    ['页面要求 CAPTCHA', { error_kind: 'captcha', retryable: false, suggested_fallback: 'browser' }],
    ['触发人机验证', { error_kind: 'captcha', retryable: false, suggested_fallback: 'browser' }],
    ['HTTP 403 Forbidden', { error_kind: 'blocked', http_status: 403, retryable: false, suggested_fallback: 'web_search' }],
    ['HTTP 503', { error_kind: 'http_status', http_status: 503, retryable: true, suggested_fallback: 'web_search' }],
    ['HTTP 429 Too Many Requests', { error_kind: 'http_status', http_status: 429, retryable: true, suggested_fallback: 'web_search' }],
    ['HTTP 404', { error_kind: 'http_status', http_status: 404, retryable: false, suggested_fallback: 'web_search' }],
    ['抓取超时(15s)', { error_kind: 'timeout', retryable: true, suggested_fallback: 'alternate_source' }],
    ['响应体过大', { error_kind: 'body_too_large', retryable: false }],
    ['页面是空内容', { error_kind: 'empty_body', retryable: false, suggested_fallback: 'web_search' }],
    ['不允许访问本机或内网地址: 127.0.0.1', { error_kind: 'network', retryable: true }],
  ])('classifies %j', (error, data) => {
    expect(classifyFetchError(error)).toEqual(data);
  });

  it('passes max_chars only when given and answers the four fields', async () => {
    b.core.on('web_fetch', (a) => ({ ok: true, url: a.url, title: 'T', text: 'body', charCount: 4 }));
    expect(await b.run('web_fetch', { url: ' https://e.cn/a ' })).toEqual({ ok: true, data: { url: 'https://e.cn/a', title: 'T', text: 'body', charCount: 4 } });
    await b.run('web_fetch', { url: 'https://e.cn/a', max_chars: 100 });
    expect(b.core.calls.map((c) => c.args)).toEqual([{ url: 'https://e.cn/a' }, { url: 'https://e.cn/a', maxChars: 100 }]);
  });

  it('answers a failure with its classification', async () => {
    b.core.on('web_fetch', () => ({ ok: false, url: '', title: '', text: '', charCount: 0, error: 'HTTP 403' }));
    expect(await b.run('web_fetch', { url: 'https://e.cn' })).toEqual({ ok: false, error: 'HTTP 403', data: { error_kind: 'blocked', http_status: 403, retryable: false, suggested_fallback: 'web_search' } });
    expect(await b.run('web_fetch', { url: '' })).toEqual({ ok: false, error: '请提供 URL' });
  });
});
