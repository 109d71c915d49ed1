// Model request failures: the error the client raises, and the classification of a vendor's raw
// message into a code and the text shown to the user.

export type InferenceErrorKind = 'no-config' | 'vendor' | 'aborted' | 'budget-rejected';

export class AiInferenceError extends Error {
  readonly kind: InferenceErrorKind;
  readonly errorCode?: string;
  override readonly cause?: unknown;
  constructor(message: string, kind: InferenceErrorKind, errorCode?: string, cause?: unknown) {
    super(message);
    this.name = 'AiInferenceError';
    this.kind = kind;
    this.errorCode = errorCode;
    this.cause = cause;
  }
}

export interface VendorErrorClass {
  errorCode: string;
  zh: string;
}

const CONTEXT_ADVICE = '请缩短对话历史、减少附带的文件内容，或换用上下文窗口更大的模型。';
const QUOTA_LONG =
  '账户额度不足、欠费或免费额度已用尽。请到厂家控制台充值或查看账单，或在 AI 配置中切换到其它厂家。';

function contextOverflowText(raw: string): string {
  const counts = [...raw.matchAll(/\d[\d,]*/g)]
    .map((m) => Number(m[0].replace(/,/g, '')))
    .filter((n) => Number.isFinite(n) && n > 0);
  const sizes =
    counts.length >= 2 ? `模型上限 ${counts[0]} tokens，本次请求 ${counts[1]} tokens。` : '';
  return `输入超出模型上下文窗口。${sizes}${CONTEXT_ADVICE}`;
}

function payloadTooLargeText(raw: string): string {
  const bytes = raw.match(/\d{4,}/);
  const limit = bytes ? `(厂家上限约 ${(Number(bytes[0]) / 1048576).toFixed(1)} MB)` : '';
  return `请求体超出厂家传输上限${limit}。请减少附带的图片或文件内容后重试。`;
}

interface Rule {
  test: (raw: string) => boolean;
  errorCode: string;
  zh: string | ((raw: string) => string);
}

const re = (pattern: RegExp) => (raw: string) => pattern.test(raw);

// First match wins: the order is the rules' order.
export const VENDOR_ERROR_RULES: readonly Rule[] = [
  {
    test: re(/maximum context length|context[\s\S]{0,40}(exceed|overflow|too large|window)|too many tokens|prompt is too long/i),
    errorCode: 'ai:context-overflow',
    zh: contextOverflowText,
  },
  {
    test: re(/exceeded limit on max bytes|request body too large|payload too large|\b413\b|request entity too large/i),
    errorCode: 'ai:context-payload-too-large',
    zh: payloadTooLargeText,
  },
  {
    test: re(/invalid api key|incorrect api key|unauthorized|\b401\b|invalid token|authorization|身份验证/i),
    errorCode: 'ai:vendor-auth-invalid',
    zh: 'AI 厂家拒绝请求:API Key / 授权令牌无效或已过期。请到右上角齿轮 → AI 配置 中检查并重新填写 API Key。',
  },
  {
    test: re(/usage limit exceeded|insufficient[_ ](balance|fund|quota|credit)|billing_hard_limit|quota exceeded/i),
    errorCode: 'ai:vendor-quota-exceeded',
    zh: '账户额度不足或免费额度已用尽。',
  },
  {
    test: re(/rate limit|\b429\b|too many requests|requests per (minute|day)/i),
    errorCode: 'ai:vendor-rate-limit',
    zh: '触发厂家速率限制(短时间请求过多)。请等待 10–30 秒后重试,或在 AI 配置中切换到其它厂家。',
  },
  {
    test: re(/quota|billing|payment required|\b402\b|overdue payment|arrearage|free tier exhausted|monthly quota|spend cap/i),
    errorCode: 'ai:vendor-quota-exceeded',
    zh: QUOTA_LONG,
  },
  {
    test: re(/timeout|timed out|ETIMEDOUT|deadline exceeded/i),
    errorCode: 'ai:vendor-timeout',
    zh: 'AI 厂家接口响应超时。可能是网络抖动或厂家服务繁忙,请稍后重试。',
  },
  {
    test: re(/fetch failed|ECONNREFUSED|ENOTFOUND|network error|failed to fetch|getaddrinfo/i),
    errorCode: 'ai:vendor-network',
    zh: '网络不通,无法连接到 AI 厂家。请检查网络 / 代理 / 防火墙设置。',
  },
  {
    test: re(/音乐生成(上游|响应|准备)/),
    errorCode: 'ai:platform-music-error',
    zh: '音乐生成服务异常，请稍后重试。如多次失败，请缩短歌词或换一个描述。',
  },
  {
    test: re(/502 bad gateway|503 service unavailable|504 gateway timeout|upstream error|proxy error/i),
    errorCode: 'ai:vendor-gateway-error',
    zh: '网关服务暂时不稳定(502/503/504),正在自动重试。如多次失败,建议切换到商用模型或稍后重试。',
  },
  {
    test: re(/content[ _-]?(filter|policy|safety)|blocked content/i),
    errorCode: 'ai:vendor-content-filter',
    zh: '内容被厂家安全策略拦截。请调整提问措辞,或换一个对内容限制较松的模型/厂家。',
  },
  {
    test: re(
      /assistant message with ['"]?tool_calls['"]? must be followed by tool messages|tool_call_ids? did not have response messages|tool message[\s\S]{0,60}(must be a response to|without a preceding)|messages with role ['"]?tool['"]? must be a response/i,
    ),
    errorCode: 'ai:conversation-tool-history-invalid',
    zh: '当前对话中的工具调用记录不完整。系统会在下次发送前自动修复；如仍失败，请新建对话继续。',
  },
  {
    test: re(/function\.arguments[\s\S]{0,60}json|invalidparameter[\s\S]{0,60}function|tool call[\s\S]{0,20}not[\s\S]{0,10}json/i),
    errorCode: 'ai:vendor-tool-args-malformed',
    zh: '模型生成的工具参数格式不正确。请重试；如多次失败，请减少同时启用的工具或换用其它模型。',
  },
  {
    test: re(/supported api model names are/i),
    errorCode: 'ai:vendor-model-not-found',
    zh: 'DeepSeek 不支持所选模型。可用的模型有 deepseek-v4-pro、deepseek-v4-flash、deepseek-chat、deepseek-reasoner，请到 AI 配置中重新选择。',
  },
  {
    test: re(/model[\s\S]{0,40}(not found|does not exist|invalid)|404[\s\S]{0,40}model/i),
    errorCode: 'ai:vendor-model-not-found',
    zh: '所选模型在该厂家不存在或已下线。请到 AI 配置中重新拉取模型列表并选择有效模型。',
  },
  {
    test: re(/unknown vendorType: tallowmere-platform/i),
    errorCode: 'sc:config-vendor-type-unknown',
    zh: '本地 AI 网关版本过旧，不认识官方平台的厂家类型。请更新程序后重试。',
  },
  {
    test: re(/ECONNRESET/),
    errorCode: 'ai:platform-network-reset',
    zh: '与 Tallowmere 官方平台的连接被重置。可能是网络波动或代理干扰,请检查网络后重试。',
  },
];

// The first rule matching the raw message; else `ai:vendor-unknown` with its first 240 characters.
export function classifyVendorError(raw: string): VendorErrorClass {
  const text = String(raw ?? '');
  for (const rule of VENDOR_ERROR_RULES) {
    if (rule.test(text)) {
      return { errorCode: rule.errorCode, zh: typeof rule.zh === 'function' ? rule.zh(text) : rule.zh };
    }
  }
  return { errorCode: 'ai:vendor-unknown', zh: `AI 厂家返回错误:${cutUnits(text, 240)}` };
}

// The first `max` UTF-16 units of `text` (never half a surrogate pair), plus "…" when cut.
export function cutUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}
