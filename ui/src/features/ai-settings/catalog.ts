// What the model settings know before anything is stored: the model categories and capabilities
// with their labels, the built-in vendor types with their default models, which categories each
// vendor type serves, and the business scenarios with what a model needs to serve each.

export interface CategoryInfo {
  id: string;
  label: string;
  icon: string;
  description: string;
}

// In this order; it is also the order in which active models are read.
export const MODEL_CATEGORIES = [
  { id: 'chat', label: '对话/文本', icon: '💬', description: 'Chat / Completion · 主流文本生成' },
  { id: 'embedding', label: '向量化', icon: '📐', description: 'Embeddings · 向量检索 / RAG' },
  { id: 'image', label: '图像生成', icon: '🎨', description: 'Text-to-Image / Image-to-Image' },
  { id: 'ocr', label: 'OCR', icon: '📄', description: '图像 / PDF 文字识别' },
  { id: 'video', label: '视频生成', icon: '🎬', description: 'Text-to-Video' },
  { id: 'video-understanding', label: '视频识别', icon: '🎥', description: '多模态看画面 + 听声音 · 需 vision + asr/audio 能力组合' },
  { id: 'asr', label: '语音识别', icon: '🎙️', description: 'ASR · Speech-to-Text' },
  { id: 'tts', label: '语音合成', icon: '🔈', description: 'TTS · Text-to-Speech' },
  { id: 'music', label: '音乐生成', icon: '🎵', description: 'Text-to-Music · miniMax music-2.6-free 等' },
] as const satisfies readonly CategoryInfo[];

export type ModelCategory = (typeof MODEL_CATEGORIES)[number]['id'];
export const MODEL_CATEGORY_IDS: readonly ModelCategory[] = MODEL_CATEGORIES.map((c) => c.id);

export type CapabilityGroup = 'text' | 'multimodal' | 'media';

export interface CapabilityInfo {
  id: string;
  label: string;
  group: CapabilityGroup;
  description: string;
}

export const MODEL_CAPABILITIES = [
  { id: 'chat', label: '对话', group: 'text', description: '多轮对话与文本生成' },
  { id: 'embedding', label: '向量化', group: 'text', description: '把文本转成向量,用于检索与相似度' },
  { id: 'rerank', label: '重排', group: 'text', description: '按相关度为检索结果重新排序' },
  { id: 'tool-calling', label: '工具调用', group: 'text', description: '按函数定义调用工具(Agent 必需)' },
  { id: 'vision-understanding', label: '视觉理解', group: 'multimodal', description: '看懂图片内容并回答' },
  { id: 'ocr', label: 'OCR', group: 'multimodal', description: '识别图片或 PDF 中的文字' },
  { id: 'audio-understanding', label: '音频理解', group: 'multimodal', description: '直接听懂音频内容' },
  { id: 'multimodal-input', label: '多模态输入', group: 'multimodal', description: '一次请求混合文本、图片、音频等输入' },
  { id: 'video-input', label: '视频输入', group: 'multimodal', description: '直接接收视频作为输入' },
  { id: 'image-generation', label: '图像生成', group: 'media', description: '根据文字或图片生成图片' },
  { id: 'video-generation', label: '视频生成', group: 'media', description: '根据文字或图片生成视频' },
  { id: 'asr', label: '语音识别', group: 'media', description: '把语音转成文字' },
  { id: 'tts', label: '语音合成', group: 'media', description: '把文字朗读成语音' },
  { id: 'music-generation', label: '音乐生成', group: 'media', description: '根据描述或歌词生成音乐' },
] as const satisfies readonly CapabilityInfo[];

export type ModelCapability = (typeof MODEL_CAPABILITIES)[number]['id'];
const CAPABILITY_IDS: ReadonlySet<string> = new Set(MODEL_CAPABILITIES.map((c) => c.id));

// The base capability of each category.
export const CATEGORY_TO_CAPABILITY: Readonly<Record<ModelCategory, ModelCapability>> = {
  chat: 'chat',
  embedding: 'embedding',
  image: 'image-generation',
  'video-understanding': 'vision-understanding',
  ocr: 'ocr',
  video: 'video-generation',
  asr: 'asr',
  tts: 'tts',
  music: 'music-generation',
};

export const CAPABILITY_TO_CATEGORY: Readonly<Record<ModelCapability, ModelCategory>> = {
  chat: 'chat',
  'tool-calling': 'chat',
  'multimodal-input': 'chat',
  embedding: 'embedding',
  rerank: 'embedding',
  'vision-understanding': 'ocr',
  ocr: 'ocr',
  'audio-understanding': 'asr',
  asr: 'asr',
  'video-input': 'video-understanding',
  'image-generation': 'image',
  'video-generation': 'video',
  tts: 'tts',
  'music-generation': 'music',
};

export const isModelCategory = (c: unknown): c is ModelCategory => (MODEL_CATEGORY_IDS as readonly unknown[]).includes(c);
export const isModelCapability = (c: unknown): c is ModelCapability => typeof c === 'string' && CAPABILITY_IDS.has(c);

export function categoryInfo(id: string): CategoryInfo | undefined {
  return MODEL_CATEGORIES.find((c) => c.id === id);
}

export function capabilityInfo(id: string): CapabilityInfo | undefined {
  return MODEL_CAPABILITIES.find((c) => c.id === id);
}

// Known capability ids only, each once, the category's base capability first when it was missing.
export function normaliseCapabilities(category: ModelCategory, list: unknown): ModelCapability[] {
  const base = CATEGORY_TO_CAPABILITY[category];
  const known = Array.isArray(list) ? [...new Set(list.filter(isModelCapability))] : [];
  return known.includes(base) ? known : [base, ...known];
}

// ---- the vendor catalogue

export interface RuntimeFlags {
  enableThinking?: boolean;
  preserveThinking?: boolean;
}

export interface CatalogModel {
  id: string;
  category: ModelCategory;
  capabilities: readonly ModelCapability[];
  label?: string;
  runtime?: RuntimeFlags;
}

export interface CatalogEntry {
  type: string;
  label: string;
  subtitle: string;
  defaultBaseUrl: string;
  defaultModels: readonly CatalogModel[];
  // The vendor's key page (or, for local runtimes, its set-up guide).
  keyUrl: string;
  keyRequired: boolean;
}

type Caps = readonly ModelCapability[];
const TOOLS: Caps = ['chat', 'tool-calling'];
const VISION: Caps = ['chat', 'tool-calling', 'vision-understanding'];
const OMNI: Caps = ['chat', 'tool-calling', 'vision-understanding', 'audio-understanding', 'multimodal-input'];
const VIDEO_IN: Caps = ['chat', 'tool-calling', 'vision-understanding', 'video-input', 'multimodal-input'];
const PLAIN: Caps = ['chat'];
const THINKING: RuntimeFlags = { enableThinking: true, preserveThinking: true };

// Models of one category that carry exactly its base capability.
function only(category: ModelCategory, ids: readonly string[]): CatalogModel[] {
  return ids.map((id) => ({ id, category, capabilities: [CATEGORY_TO_CAPABILITY[category]] }));
}

function chat(ids: readonly string[], capabilities: Caps, runtime?: RuntimeFlags): CatalogModel[] {
  return ids.map((id) => ({ id, category: 'chat', capabilities, ...(runtime ? { runtime } : {}) }));
}

export const AI_VENDOR_CATALOG: readonly CatalogEntry[] = [
  {
    type: 'openai', label: 'OpenAI', subtitle: 'GPT-5.5 · GPT-5 · o3 · gpt-image-2', defaultBaseUrl: 'https://api.openai.com/v1',
    keyUrl: 'https://platform.openai.com/api-keys', keyRequired: true,
    defaultModels: [
      ...chat(['gpt-5.5-pro', 'gpt-5.5'], [...VISION, 'multimodal-input']),
      ...chat(['gpt-5.5-instant', 'gpt-5', 'gpt-5-mini'], VISION),
      ...chat(['gpt-5-codex'], TOOLS),
      ...chat(['o4-mini', 'o3'], VISION),
      ...chat(['gpt-realtime'], OMNI),
      ...chat(['gpt-4o', 'gpt-4o-mini'], VISION),
      ...only('embedding', ['text-embedding-3-large', 'text-embedding-3-small']),
      ...only('image', ['gpt-image-2', 'gpt-image-1']),
      ...only('asr', ['whisper-1']),
      ...only('tts', ['tts-1-hd', 'tts-1']),
    ],
  },
  {
    type: 'anthropic', label: 'Anthropic Claude', subtitle: 'Claude Opus 4.7 · Sonnet 4.6 · Haiku 4.5', defaultBaseUrl: 'https://api.anthropic.com/v1',
    keyUrl: 'https://console.anthropic.com/settings/keys', keyRequired: true,
    defaultModels: chat(
      ['claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5', 'claude-opus-4-6', 'claude-sonnet-4-5', 'claude-3-5-sonnet-latest', 'claude-3-5-haiku-latest'],
      VISION,
    ),
  },
  {
    type: 'google', label: 'Google Gemini', subtitle: 'Gemini 3.1 Pro · Imagen 4 · Veo 3.1', defaultBaseUrl: 'https://generativelanguage.googleapis.com/v1beta',
    keyUrl: 'https://aistudio.google.com/apikey', keyRequired: true,
    defaultModels: [
      ...chat(['gemini-3.1-pro', 'gemini-3.1-flash', 'gemini-3-pro', 'gemini-3-flash', 'gemini-2.5-pro', 'gemini-2.5-flash'], [...VIDEO_IN, 'audio-understanding']),
      ...chat(['gemini-live-2.5-flash-native-audio'], OMNI),
      ...chat(['gemini-2.0-flash', 'gemini-1.5-pro-latest'], [...VIDEO_IN, 'audio-understanding']),
      { id: 'gemini-embedding-2', category: 'embedding', capabilities: ['embedding', 'multimodal-input'] },
      ...only('embedding', ['gemini-embedding-001', 'text-embedding-004']),
      ...only('image', ['imagen-4', 'imagen-4-fast', 'gemini-3-flash-image']),
      ...only('video', ['veo-3.1', 'veo-3']),
    ],
  },
  {
    type: 'deepseek', label: 'DeepSeek', subtitle: 'DeepSeek V4 Pro · V4 Flash', defaultBaseUrl: 'https://api.deepseek.com/v1',
    keyUrl: 'https://platform.deepseek.com/api_keys', keyRequired: true,
    defaultModels: [...chat(['deepseek-v4-pro', 'deepseek-v4-flash', 'deepseek-chat'], TOOLS), ...chat(['deepseek-reasoner'], PLAIN)],
  },
  {
    type: 'qwen', label: '通义千问 / 百炼', subtitle: 'Qwen3 Max · Qwen3-VL · 万相 Wan2.6 · CosyVoice', defaultBaseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    keyUrl: 'https://bailian.console.aliyun.com/?apiKey=1', keyRequired: true,
    defaultModels: [
      ...chat(['qwen3-max-2026-01-23', 'qwen3-max', 'qwen3.6-flash', 'qwen3.6-27b', 'qwen3-plus'], TOOLS, THINKING),
      ...chat(['qwen-flash', 'qwen-plus', 'qwen-max'], TOOLS),
      ...chat(['qwen3-vl-plus', 'qwen3-vl-flash'], VIDEO_IN),
      ...chat(['qwen-vl-max'], VISION),
      ...chat(['qwen3.5-omni', 'qwen3-omni-turbo'], [...OMNI, 'video-input'], THINKING),
      ...chat(['qwen-omni-turbo'], OMNI),
      ...only('embedding', ['text-embedding-v3']),
      { id: 'multimodal-embedding-v1', category: 'embedding', capabilities: ['embedding', 'multimodal-input'] },
      ...only('ocr', ['qwen-vl-ocr-latest']),
      ...only('image', ['wan2.7-image-pro', 'qwen-image-2.0-pro', 'z-image-turbo']),
      ...only('video', ['wan2.6-t2v', 'wan2.2-s2v', 'happyhorse-1.0']),
      ...only('asr', ['qwen3-asr-flash', 'qwen3-asr-flash-2026-02-10', 'qwen3-asr-flash-2025-09-08', 'paraformer-v2', 'fun-asr', 'sensevoice-v1']),
      ...only('tts', ['cosyvoice-v3-plus', 'cosyvoice-v3-flash', 'cosyvoice-v2']),
    ],
  },
  {
    type: 'zhipu', label: '智谱 GLM', subtitle: 'GLM-5.1 · GLM-4.6V · CogView-4 · CogVideoX-3', defaultBaseUrl: 'https://open.bigmodel.cn/api/paas/v4',
    keyUrl: 'https://open.bigmodel.cn/usercenter/apikeys', keyRequired: true,
    defaultModels: [
      ...chat(['glm-5.1', 'glm-5.1-flash', 'glm-5', 'glm-5-flash', 'glm-4.6', 'glm-4.5', 'glm-4.7-flash', 'glm-4-plus'], TOOLS),
      ...chat(['glm-4.6v', 'glm-4.6v-flash'], VIDEO_IN),
      ...chat(['glm-4v-plus'], VISION),
      ...only('embedding', ['embedding-3']),
      ...only('image', ['cogview-4', 'cogview-3-plus']),
      ...only('video', ['cogvideox-3', 'cogvideox-flash']),
    ],
  },
  {
    type: 'moonshot', label: '月之暗面 Kimi', subtitle: 'Kimi K2.6 · K2.5 · 128k 长上下文', defaultBaseUrl: 'https://api.moonshot.cn/v1',
    keyUrl: 'https://platform.moonshot.cn/console/api-keys', keyRequired: true,
    defaultModels: [...chat(['kimi-k2.6', 'kimi-k2.5'], VISION), ...chat(['kimi-k2', 'kimi-latest', 'moonshot-v1-128k', 'moonshot-v1-32k', 'moonshot-v1-8k'], TOOLS)],
  },
  {
    type: 'baidu', label: '百度千帆 / 文心', subtitle: 'ERNIE 5.0 · ERNIE 4.5 VL · ERNIE X1.1', defaultBaseUrl: 'https://qianfan.baidubce.com/v2',
    keyUrl: 'https://console.bce.baidu.com/iam/#/iam/apikey/list', keyRequired: true,
    defaultModels: [
      ...chat(['ernie-5.0', 'ernie-5.0-turbo'], VISION),
      ...chat(['ernie-4.5-vl-424b-a47b'], VISION),
      ...chat(['ernie-4.5-21b-a3b'], TOOLS),
      ...chat(['ernie-4.5-vl-28b-a3b'], VISION),
      ...chat(['ernie-4.5-turbo-128k', 'ernie-4.5-turbo-32k', 'ernie-4.5-8k', 'ernie-x1.1', 'ernie-x1-turbo-32k', 'ernie-x1-32k'], TOOLS),
      ...chat(['ernie-speed-pro-128k', 'ernie-speed-128k', 'ernie-lite-8k', 'ernie-3.5-128k'], TOOLS),
      ...only('embedding', ['embedding-v1', 'tao-8k']),
    ],
  },
  {
    type: 'kling', label: '快手可灵', subtitle: 'Kling 3.0 Pro · 2.1 · O3', defaultBaseUrl: 'https://api.klingai.com/v1',
    keyUrl: 'https://app.klingai.com/cn/dev/api-key', keyRequired: true,
    defaultModels: only('video', ['kling-v3.0-pro', 'kling-v3.0-standard', 'kling-v2.1-pro', 'kling-v2.1-standard', 'kling-video-o3']),
  },
  {
    type: 'bytedance', label: '字节即梦 / 火山引擎', subtitle: 'Seedance 2.0 Pro · Fast · 1.5 Pro', defaultBaseUrl: 'https://ark.cn-beijing.volces.com/api/v3',
    keyUrl: 'https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey', keyRequired: true,
    defaultModels: only('video', ['seedance-2.0-pro', 'seedance-2.0-fast', 'seedance-1.5-pro', 'seedance-1.0-pro']),
  },
  {
    type: 'minimax', label: 'MiniMax 海螺', subtitle: 'Hailuo 2.3 Pro · Fast · 2.1', defaultBaseUrl: 'https://api.minimax.chat/v1',
    keyUrl: 'https://platform.minimaxi.com/user-center/basic-information/interface-key', keyRequired: true,
    defaultModels: only('video', ['hailuo-2.3-pro', 'hailuo-2.3-fast', 'hailuo-2.1-pro', 'hailuo-2.0-pro']),
  },
  {
    type: 'ollama', label: '本地 Ollama', subtitle: 'Llama 4 · Qwen3 · DeepSeek-R1 · Gemma 4,本机运行', defaultBaseUrl: 'http://127.0.0.1:11434/v1',
    keyUrl: 'https://ollama.com/download', keyRequired: false,
    defaultModels: [
      ...chat(['llama4:scout', 'llama4:maverick'], VISION),
      ...chat(['qwen3:30b-a3b', 'qwen3:8b', 'qwen3-coder'], TOOLS),
      ...chat(['deepseek-r1:14b', 'deepseek-r1:32b', 'deepseek-r1:70b'], PLAIN),
      ...chat(['gemma4:e4b', 'gemma4:26b', 'gemma4:31b', 'gemma3:12b', 'gemma3:27b'], VISION),
      ...chat(['phi4:14b'], PLAIN),
      ...chat(['mistral-small3.1:24b'], VISION),
      ...chat(['kimi-k2.5', 'glm-5', 'llama3.3:70b'], TOOLS),
      ...chat(['llama3.1'], PLAIN),
      ...only('embedding', ['nomic-embed-text', 'mxbai-embed-large']),
    ],
  },
  {
    type: 'lmstudio', label: 'LM Studio', subtitle: '本机图形界面加载 GGUF / MLX 模型', defaultBaseUrl: 'http://127.0.0.1:1234/v1',
    keyUrl: 'https://lmstudio.ai/docs/app/api', keyRequired: false, defaultModels: [],
  },
  {
    type: 'llamacpp', label: 'llama.cpp Server', subtitle: 'llama-server,OpenAI 兼容接口', defaultBaseUrl: 'http://127.0.0.1:8080/v1',
    keyUrl: 'https://github.com/ggml-org/llama.cpp/blob/master/tools/server/README.md', keyRequired: false, defaultModels: [],
  },
  {
    type: 'localai', label: 'LocalAI', subtitle: '本机 OpenAI 兼容服务:对话 / 向量 / 图像 / 语音', defaultBaseUrl: 'http://127.0.0.1:8080/v1',
    keyUrl: 'https://localai.io/basics/getting_started/', keyRequired: false, defaultModels: [],
  },
  {
    type: 'custom', label: '自定义 (OpenAI 兼容)', subtitle: '任意 OpenAI 兼容接口', defaultBaseUrl: 'https://your-endpoint.example.com/v1',
    keyUrl: '', keyRequired: true, defaultModels: [],
  },
];

export function findCatalogEntry(type: string): CatalogEntry | undefined {
  return AI_VENDOR_CATALOG.find((e) => e.type === type);
}

export const isAiVendorType = (type: unknown): boolean => typeof type === 'string' && !!findCatalogEntry(type);

// The catalogue's default model of the vendor type with this id, if there is one.
export function catalogModel(type: string, id: string): CatalogModel | undefined {
  return findCatalogEntry(type)?.defaultModels.find((m) => m.id === id);
}

export const SUPPORTED_CATEGORIES_BY_VENDOR: Readonly<Record<string, readonly ModelCategory[]>> = {
  openai: ['chat', 'embedding', 'image', 'asr', 'tts', 'video-understanding'],
  anthropic: ['chat'],
  google: ['chat', 'embedding', 'image', 'video', 'video-understanding'],
  deepseek: ['chat', 'embedding'],
  qwen: ['chat', 'embedding', 'image', 'video-understanding'],
  zhipu: ['chat', 'embedding', 'video-understanding'],
  moonshot: ['chat', 'video-understanding'],
  baidu: ['chat', 'embedding', 'video-understanding'],
  kling: ['video'],
  bytedance: ['video'],
  minimax: ['video'],
  ollama: ['chat', 'embedding'],
  lmstudio: ['chat', 'embedding'],
  llamacpp: ['chat', 'embedding'],
  localai: ['chat', 'embedding', 'image', 'asr', 'tts'],
  custom: ['chat', 'embedding', 'image', 'ocr', 'asr', 'tts', 'video', 'video-understanding'],
  'tallowmere-platform': ['chat', 'ocr', 'image', 'tts', 'asr', 'video', 'music'],
};

export function isCategorySupported(vendorType: string, category: string): boolean {
  return (SUPPORTED_CATEGORIES_BY_VENDOR[vendorType] ?? []).some((c) => c === category);
}

// ---- business scenarios

export type ScenarioGroup = 'foundation' | 'recognition' | 'generation';

export interface BusinessScenario {
  id: string;
  label: string;
  icon: string;
  description: string;
  defaultCategory: ModelCategory;
  // A model qualifies when it has at least one capability of every group.
  required: readonly (readonly ModelCapability[])[];
  optional: readonly ModelCapability[];
  fileExtensions: readonly string[];
  group?: ScenarioGroup;
  // Left out of the dialogs' binding lists.
  hidden?: boolean;
}

export const BUSINESS_SCENARIOS: readonly BusinessScenario[] = [
  {
    id: 'chat', label: '对话', icon: '💬', description: 'AI 助手的主对话:理解需求、调用工具、完成任务。需要支持工具调用的对话模型。',
    defaultCategory: 'chat', required: [['chat'], ['tool-calling']], optional: [], fileExtensions: [], group: 'foundation',
  },
  {
    id: 'summary', label: '文档摘要(知识引擎)', icon: '📝', description: '为文档生成摘要,供知识引擎检索。',
    defaultCategory: 'chat', required: [['chat']], optional: [], fileExtensions: [], hidden: true,
  },
  {
    id: 'vision', label: '图片', icon: '🖼️', description: '看懂图片内容:描述、问答、提取信息。',
    defaultCategory: 'chat', required: [['vision-understanding']], optional: ['ocr', 'multimodal-input'],
    fileExtensions: ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp', '.tiff', '.tif'], group: 'recognition',
  },
  {
    id: 'image', label: '图片生成', icon: '🎨', description: '根据文字描述生成图片。',
    defaultCategory: 'image', required: [['image-generation']], optional: [], fileExtensions: [], group: 'generation',
  },
  {
    id: 'tts', label: '语音合成', icon: '🔈', description: '把文字朗读成语音。',
    defaultCategory: 'tts', required: [['tts']], optional: [], fileExtensions: [], group: 'generation',
  },
  {
    id: 'asr', label: '语音', icon: '🎙️', description: '把录音转成文字。',
    defaultCategory: 'asr', required: [['asr', 'audio-understanding']], optional: ['chat'],
    fileExtensions: ['.mp3', '.wav', '.m4a', '.flac', '.ogg', '.aac', '.wma'], group: 'recognition',
  },
  {
    id: 'ocr', label: 'OCR', icon: '📄', description: '识别图片或扫描件中的文字。',
    defaultCategory: 'chat', required: [['ocr', 'vision-understanding']], optional: ['multimodal-input'], fileExtensions: [], group: 'recognition',
  },
  {
    id: 'video', label: '视频识别', icon: '🎞️', description: '看懂视频画面与声音:描述、摘要、问答。需要能直接接收视频的视觉模型。',
    defaultCategory: 'chat', required: [['video-input'], ['vision-understanding']], optional: ['ocr'],
    fileExtensions: ['.mp4', '.mov', '.avi', '.mkv', '.webm'], group: 'recognition',
  },
  {
    id: 'video-generation', label: '视频生成', icon: '🎥', description: '根据文字或图片生成视频。',
    defaultCategory: 'video', required: [['video-generation']], optional: [], fileExtensions: [], group: 'generation',
  },
  {
    id: 'music', label: '音乐生成', icon: '🎵', description: '根据描述或歌词生成音乐。',
    defaultCategory: 'music', required: [['music-generation']], optional: [], fileExtensions: [], group: 'generation',
  },
  {
    id: 'code-interpreter', label: '代码解释器', icon: '💻', description: '编写并运行代码处理数据。需要支持工具调用的对话模型。',
    defaultCategory: 'chat', required: [['chat'], ['tool-calling']], optional: [], fileExtensions: [], group: 'foundation',
  },
];

export function findScenario(id: string): BusinessScenario | undefined {
  return BUSINESS_SCENARIOS.find((s) => s.id === id);
}

export const isBusinessScenario = (id: unknown): boolean => typeof id === 'string' && !!findScenario(id);

// Whether a model's capabilities meet the scenario's requirement: one capability of every group
// (a scenario without groups needs its default category's base capability).
export function capabilitiesServe(capabilities: readonly string[], scenarioId: string): boolean {
  const scenario = findScenario(scenarioId);
  if (!scenario) return false;
  const groups = scenario.required.length > 0 ? scenario.required : [[CATEGORY_TO_CAPABILITY[scenario.defaultCategory]]];
  return groups.every((group) => group.some((c) => capabilities.includes(c)));
}

// The extension of a file name as the scenarios list them: from the last "." (the whole name
// after a "." when it has none), lower case; undefined unless it is a "." and letters or digits.
export function fileExtension(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  const ext = (dot >= 0 ? name.slice(dot) : `.${name}`).toLowerCase().trim();
  return /^\.[\p{L}\p{N}]+$/u.test(ext) ? ext : undefined;
}

// The first scenario whose extension list holds the name's extension.
export function getScenarioForFileExtension(name: string): BusinessScenario | undefined {
  const ext = fileExtension(name);
  return ext ? BUSINESS_SCENARIOS.find((s) => s.fileExtensions.includes(ext)) : undefined;
}
