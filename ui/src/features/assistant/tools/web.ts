// Web search and page fetching through the core, which refuses addresses inside the network.
// The handlers shape the core's answers and tell the model what kind of failure it met.
import { errorText, invokeCommand } from '../../../lib/ipc';
import type { ToolResult } from '../loop/types';
import { defineTool, failResult, intArg, okResult, textArg } from './common';
import type { AssistantTool } from './registry';

const DOWNLOAD_WORDS = ['下载', 'download'];
// Checked in this order: the first group a query names decides the file type.
const FILE_TYPE_WORDS: ReadonlyArray<[string, string[]]> = [
  ['pdf', ['pdf', '手册', '白皮书', '报告', '论文']],
  ['xlsx', ['excel', '表格', '模板', 'xlsx']],
  ['docx', ['word', '文档', 'docx', '合同', '简历']],
  ['pptx', ['ppt', 'pptx', '幻灯片', '演示']],
];

// A query that asks to download a kind of document gets a filetype: restriction.
export function expandSearchQuery(query: string): string {
  const lower = query.toLowerCase();
  if (lower.includes('filetype:')) return query;
  if (!DOWNLOAD_WORDS.some((w) => lower.includes(w))) return query;
  for (const [type, words] of FILE_TYPE_WORDS) if (words.some((w) => lower.includes(w))) return `${query} filetype:${type}`;
  return query;
}

interface SearchReply {
  ok?: boolean;
  query?: string;
  results?: Array<{ title?: string; snippet?: string; url?: string }>;
  error?: string;
}

export async function webSearch(args: Record<string, unknown>): Promise<ToolResult> {
  const given = textArg(args, 'query');
  if (given === '') return failResult('请提供搜索关键词(query)');
  const query = expandSearchQuery(given);
  const maxResults = intArg(args, 'max_results', 5, 1, 20);
  let reply: SearchReply;
  try {
    reply = await invokeCommand('web_search', { query, maxResults });
  } catch (error) {
    return failResult(`搜索异常: ${errorText(error)}`);
  }
  if (!reply?.ok) {
    const error = reply?.error || '搜索失败';
    const wait = /等待\s*(\d+)\s*秒/.exec(error);
    return wait ? failResult(error, { data: { error_kind: 'rate_limit', retry_after_ms: Number(wait[1]) * 1000, retryable: true } }) : failResult(error);
  }
  const results = (reply.results ?? []).map((r) => ({ title: r.title ?? '', snippet: r.snippet ?? '', url: r.url ?? '' }));
  const note = reply.error ?? '';
  if (results.length === 0) return okResult({ query, results: [], message: note || '未找到相关搜索结果' });
  return okResult({ query, count: results.length, quality: note.startsWith('low_relevance:') ? 'low' : 'normal', message: note, results });
}

export interface FetchFailureClass {
  error_kind: string;
  retryable: boolean;
  http_status?: number;
  suggested_fallback?: string;
}

// What kind of failure a web_fetch error text reports, so the model knows whether to retry.
export function classifyFetchError(error: string): FetchFailureClass {
  if (error.startsWith('spa_fragment_unsupported:')) return { error_kind: 'spa_fragment_unsupported', retryable: false, suggested_fallback: 'browser' };
  if (/captcha/i.test(error) || error.includes('人机验证')) return { error_kind: 'captcha', retryable: false, suggested_fallback: 'browser' };
  const status = error.includes('HTTP') ? /(?<!\d)(\d{3})(?!\d)/.exec(error) : null;
  if (status) {
    const code = Number(status[1]);
    return { error_kind: code === 403 ? 'blocked' : 'http_status', http_status: code, retryable: code === 429 || (code >= 500 && code <= 599), suggested_fallback: 'web_search' };
  }
  if (error.includes('超时')) return { error_kind: 'timeout', retryable: true, suggested_fallback: 'alternate_source' };
  if (error.includes('响应体过大')) return { error_kind: 'body_too_large', retryable: false };
  if (error.includes('空内容')) return { error_kind: 'empty_body', retryable: false, suggested_fallback: 'web_search' };
  return { error_kind: 'network', retryable: true };
}

interface FetchReply {
  ok?: boolean;
  url?: string;
  title?: string;
  text?: string;
  charCount?: number;
  error?: string;
}

export async function webFetch(args: Record<string, unknown>): Promise<ToolResult> {
  const url = textArg(args, 'url');
  if (url === '') return failResult('请提供 URL');
  const maxChars = typeof args.max_chars === 'number' && Number.isFinite(args.max_chars) ? Math.max(0, Math.floor(args.max_chars)) : undefined;
  let reply: FetchReply;
  try {
    reply = await invokeCommand('web_fetch', { url, ...(maxChars !== undefined ? { maxChars } : {}) });
  } catch (error) {
    return failResult(`抓取异常: ${errorText(error)}`);
  }
  if (!reply?.ok) {
    const error = reply?.error || '抓取失败';
    return failResult(error, { data: classifyFetchError(error) });
  }
  return okResult({ url: reply.url ?? url, title: reply.title ?? '', text: reply.text ?? '', charCount: reply.charCount ?? 0 });
}

const NETWORK_NOTE = '网络说明:运行在中国大陆,部分境外网站无法访问,优先选择国内可达的网站。';

export const WEB_TOOLS: readonly AssistantTool[] = [
  {
    definition: defineTool(
      'web_search',
      '实时网页搜索(无需 API Key):默认返回 5 条结果(标题、摘要、链接),最多 20 条;两次请求之间约间隔 1-2 秒;摘要可能不完整,需要全文时用 web_fetch 抓取。技巧:site: 限定网站,filetype: 限定文件类型,引号精确匹配;不要猜测或拼接 URL(国内网站常带数字 ID);找文件先搜索再用 fs_download;可先搜索再并行 web_fetch。' +
        NETWORK_NOTE,
      { query: { type: 'string' }, max_results: { type: 'number', description: '默认 5,最多 20' } },
      ['query'],
    ),
    run: (args) => webSearch(args),
  },
  {
    definition: defineTool(
      'web_fetch',
      '抓取网页并提取正文,配合 web_search 使用;可下载的文件请用 fs_download;抓取失败时不要重试同一 URL,也不要拼接 URL。' + NETWORK_NOTE,
      { url: { type: 'string', description: '必须以 http:// 或 https:// 开头' }, max_chars: { type: 'number', description: '默认 8000,最多 50000' } },
      ['url'],
    ),
    run: (args) => webFetch(args),
  },
];
