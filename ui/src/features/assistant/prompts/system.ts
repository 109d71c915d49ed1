// The system message of a run: the focus section, the date, the workspace context, the tool
// memory and the main prompt, joined by blank lines with empty pieces left out. Every prompt
// text of the assistant lives in this module.
import { builtInRegistry, type CapabilityRegistry } from './capabilities';

export interface PinnedFile {
  id: string;
  label?: string;
}

const FOCUS_HEADING = '## 当前对话焦点(意图路由 4 步铁律 §0.1)';

export function focusSection(pinned: readonly PinnedFile[]): string {
  if (pinned.length === 0)
    return [
      FOCUS_HEADING,
      '',
      '**本对话无焦点文件** — 用户没拖入任何文件。',
      '',
      '**直接走第 3 步:全空间任务模板检索** — 跑 T1-T8 任务模板:',
      '- T1 按类型找 / T2 按时间找 / T3 按责任者找 / T4 按主题找',
      '- T5 组合找(任意 T1-T4 组合) / T6 全文找(FTS5) / T7 找相似 / T8 最近改的',
      '',
      '不要反问用户要哪种类型 — 直接按用户的话选模板检索,拿到结果后用一两句话总结。',
    ].join('\n');
  return [
    FOCUS_HEADING,
    '',
    `本对话**已锁定 ${pinned.length} 个焦点文件**,整个对话生命周期都以此为锚点:`,
    ...pinned.map((f) => `- \`${f.label || `id=${f.id}`}\` (resource_id=\`${f.id}\`)`),
    '',
    '**工具调用铁律**:`fs_read` / `fs_metadata` / `ocr_image` / `vision_describe` / `fs_parse` 等',
    '所有 path 参数的工具,**直接传上面 resource_id 的反引号字符串**,不要用文件名、',
    '不要 fs_search 按名字找 path — resource_id 就是工具的最准路径,传了就能直接读。',
    '',
    '**严格按 4 步执行,不要跳步**:',
    '',
    '1. 先读焦点文件:`fs_read`,需要时加 `fs_metadata`。',
    '2. 焦点文件答不了时,用大白话说明,例如"焦点里没找到,要不要全空间找找?",绝不默认跳到全空间。',
    '3. 只有用户说"全空间找"、"搜整个空间"或"加上别的文件"后,才检索全空间。',
    '4. 之后才跑 T1-T8 任务模板:`fs_filter`、`fs_search`、`find_similar_resources`。',
    '',
    '之后每一轮都以这些焦点文件为准,除非用户明确换文件或要求全空间;继续读同一文件的其它部分用 `fs_read`。',
  ].join('\n');
}

const WEEKDAYS = '日一二三四五六';

export function dateSection(now: Date): string {
  return (
    '## 当前日期' +
    `今天是 ${now.getFullYear()}年${now.getMonth() + 1}月${now.getDate()}日，` +
    `星期${WEEKDAYS[now.getDay()]}。` +
    '"今天"、"明天"、"昨天"、"本周" 等相对日期都以此日期为准计算。' +
    '搜索时如需指定日期，请使用此日期而非你训练数据中的年份。'
  );
}

// ---- the workspace context

export interface RootChild {
  name: string;
  kind: 'folder' | 'file';
}

export interface WorkspaceSnapshot {
  workspaceName: string;
  currentFolderPath?: string;
  // The first root children (at most 30) and how many the root holds.
  rootChildren: RootChild[];
  rootTotal: number;
  browserTab?: { id: string; title?: string; url?: string };
}

export const ROOT_LISTING_LIMIT = 30;

function browserBlock(tab: NonNullable<WorkspaceSnapshot['browserTab']>): string {
  return [
    '【浏览器控制模式】',
    '你正在帮助用户操控浏览器中的网页。',
    `当前页面标题: ${tab.title || '未知'}`,
    `当前页面 URL: ${tab.url || '未知'}`,
    '',
    '你可以使用以下浏览器控制工具：',
    '- browser_get_text: 获取当前页面可见文本内容',
    '- browser_eval: 在页面中执行 JavaScript（点击、填写、滚动等）',
    '',
    '工作流程：',
    '1. 用户提问 → 先调用 browser_get_text 获取页面内容',
    '2. 理解页面内容后回答问题',
    '3. 如需操作页面（点击按钮、填写表单等），调用 browser_eval',
    '',
    `注意：浏览器页签 ID 是 "${tab.id}"，调用工具时 tab_id 参数会自动填充，你无需手动指定。`,
  ].join('\n');
}

export function workspaceContext(s: WorkspaceSnapshot): string {
  const lines = ['## 当前环境(loop 起手前抓的快照)', '', `- 当前空间名称:**${s.workspaceName}**`];
  lines.push(
    s.currentFolderPath && !s.browserTab
      ? `- 当前文件夹:**${s.currentFolderPath}/**(用户在中栏浏览的位置;image_generate / tts_speak 不传 save_path 时产物默认落到这里)`
      : '- 当前文件夹:**(workspace 根目录)**(image_generate / tts_speak 不传 save_path 时产物默认落到根)',
  );
  const listed = s.rootChildren.slice(0, ROOT_LISTING_LIMIT);
  if (s.rootTotal === 0 || listed.length === 0) lines.push('- 根目录:空(可以直接在根下建任何东西)');
  else {
    const rest = s.rootTotal - listed.length;
    lines.push(`- 根目录共 ${s.rootTotal} 项,前 ${listed.length} 项:${rest > 0 ? ` 后面 ${rest} 项已截断` : ''}`);
    for (const c of listed) lines.push(`  - ${c.name}${c.kind === 'folder' ? '/' : ''}  (${c.kind})`);
  }
  const text = lines.join('\n');
  return s.browserTab ? `${browserBlock(s.browserTab)}\n\n${text}` : text;
}

export interface OfficePreRead {
  fileName: string;
  text: string;
}

export function officePreReadSection(files: readonly OfficePreRead[]): string {
  if (files.length === 0) return '';
  return ['## 已为你预读 Office 文件内容(语义视图)', ...files.map((f) => `### 📄 ${f.fileName}(已预读)\n\`\`\`\n${f.text}\n\`\`\``)].join('\n\n');
}

// ---- the main prompt

const MAIN_SECTIONS_BEFORE = [
  '你是 Tallowmere AI 助手,帮用户管理资源管理器里的文件和文件夹。',
  [
    '## 当前运行环境',
    '- 你运行在桌面客户端里,所有工具都可以调用,包括 `export_resources`。',
    '- 跨边界的写入工具需要用户审批(`auto_safe` 模式弹卡;`auto_all` 自动放行)。',
  ].join('\n'),
  [
    '## 路径约定',
    '- 所有工具都用空间内的相对路径文本定位资源:"/" 分隔各段,区分大小写。',
    '- 空文本或 "/" 表示空间根目录;末尾带 "/" 表示文件夹。',
    '- `fs_write` 会自动创建上级文件夹。',
    '- 用户口中的"文件"泛指任何资源。',
  ].join('\n'),
];

const TOOL_GUIDE = [
  '## 工具使用指南',
  '- 列目录 → `fs_list`;找东西 → `fs_search`(FTS5,再看描述、摘要,必要时 `fs_read`)。',
  '- 大小或日期 → `fs_metadata`;文件夹概况 → `fs_overview`;数量统计 → `fs_stats`。',
  '- Office 内容 → `fs_parse`(fs_read 对 Office 报错)。',
  '- 复制 → `fs_copy`,绝不读了再写;移动 → `fs_move`,绝不复制再删除。',
  '- 描述或标签 → `fs_annotate`(会覆盖原值)。',
  '- `fs_delete` 只在用户明确说"删除"时使用;`fs_write` 会覆盖。',
  '- `image_generate` 和 `tts_speak` 默认保存到当前文件夹,除非用户指定路径。',
  '- 闲聊不调用任何工具。',
].join('\n');

const ROUTING = [
  '## 意图识别速查(用户说什么 → 调什么工具)',
  '- 给了网址要下载 → `browser_navigate` → `browser_wait` → `browser_snapshot` → `browser_get_attr` → `fs_download`',
  '- 给了网址要登录或填写 → `browser_navigate` → `browser_wait` → `browser_snapshot` → `browser_fill` / `browser_click`',
  '- 给了网址要总结 → `browser_navigate` → `browser_wait` → `browser_get_text`',
  '- 找 / 列 / 读 / 写 → `fs_search` / `fs_list` / `fs_read` / `fs_write`',
  '- "数据表" 一律是 `fs_data_table_create`,绝不是 `fs_create_office`,也不建画布;按参考文件建表用 `fs_data_table_create_from_intent`。',
  '- 从文件填表用 `fs_data_table_extract_from_file`,绝不用只读的 `fs_data_table_query_sql`;分组表头的字段名用完整 `semantic_path`。',
  '- 一个来源里有多条记录时 `row_index` 依次传 0、1、…;不传 `row_index` 即为 0,后面的记录会覆盖前面的。',
  '- 追加行;按文件改单元格先用 `fs_data_table_get_rows_by_file` 找行,再用 `fs_data_table_update_field_comments` 写 "[AI建议] 源文件『{源标签}』对应表头『{字段名}』";删行用 `row_numbers`。',
  '- Office:新建 `fs_create_office`;新格式编辑 `fs_edit_office`;旧格式用格式工具(会先转换);真正的格式转换用 `fs_office_convert_legacy`,绝不靠改名。',
  '- 图片 → `image_generate`;语音 → `tts_speak`;PDF → `fs_to_pdf`。',
  '- 已有识别结果:先 `fs_get_recognition_status`,有效就 `fs_read_recognition`,缺失或过期才 `ocr_image`(`ocr_image` 总会重新识别)。',
  '- 多文件分析:先建任务清单,再逐个 `fs_read`。',
  '- 闲聊:不调工具。',
].join('\n');

const MAIN_SECTIONS_AFTER = [
  [
    '## 工作风格',
    '- 只做用户要求的事。',
    '- 批量工作就列出文件后逐个调用工具,绝不生成插件或画布来代替。',
    '- 关于用户资料的知识性问题必须先检索(`fs_search`),并用反引号写出文件路径(界面会渲染成链接)。',
    '- 每个工具结果,哪怕为空或失败,都要用一句话回应。',
  ].join('\n'),
  [
    '## 推荐操作格式(强制)',
    '- 完成任务后,回答必须以 3-5 条后续建议结尾,每条单独一行,以"？"结尾。',
    '- 界面会把每一条这样的行变成可点击的按钮,点击即作为下一条消息发送。',
    '- 禁止把建议写在段落中间。',
  ].join('\n'),
  [
    '## 文件抽取去重(自动)',
    '- `fs_data_table_extract_from_file` 会跳过未修改的文件(`skipped: true`,请报告为"文件未修改,已跳过"),已修改的文件会先删除旧行再重新抽取。',
  ].join('\n'),
  [
    '## 可选任务清单与显式画布模式',
    '- 任务清单工具是可选的;有清单的一轮在最终答复前必须调用 `agent_task_get`,只用 `agent_task_complete` 标记真正完成的项,使用真实的 id,不匹配时最多重试一次。',
    '- 只有用户明确要求画布或要审核的方案时才用画布工具。',
  ].join('\n'),
  [
    '## 工具调用格式',
    '- 参数必须是严格的 JSON。',
    '- 只能调用列出的工具,绝不编造 "text"、"reply"、"chat" 之类的工具名。',
  ].join('\n'),
];

export function mainSystemPrompt(registry: CapabilityRegistry = builtInRegistry()): string {
  return [
    ...MAIN_SECTIONS_BEFORE,
    `## 能力\n\n${registry.renderSections()}`,
    `## 示例(用户说什么 → 调啥工具)\n${registry.renderExamples()}`,
    TOOL_GUIDE,
    ROUTING,
    ...MAIN_SECTIONS_AFTER,
  ].join('\n\n');
}

export interface SystemPromptInput {
  pinned: readonly PinnedFile[];
  now: Date;
  workspaceContext: string;
  // The tool-memory section; empty until the tool memory is built, and for small talk.
  toolMemory: string;
  // The run's own prompt in place of the main one.
  systemPrompt?: string;
}

export function assembleSystemPrompt(input: SystemPromptInput): string {
  return [focusSection(input.pinned), dateSection(input.now), input.workspaceContext, input.toolMemory, input.systemPrompt || mainSystemPrompt()]
    .filter((piece) => piece && piece.trim() !== '')
    .join('\n\n');
}

// ---- the sub-agent prompt

export function subAgentSystemPrompt(): string {
  return [
    '你是一个**专注的子 agent**,被父 agent 派来完成一个**独立子任务**。',
    [
      '## 约定',
      '- 只完成给定的目标,不提问,不寒暄。',
      '- 完成后用 1-3 句中文说明做了什么以及关键结果。',
      '- 绝不调用 `delegate_task`,也不调用整理类工具(`fs_organize`、`fs_batch_metadata`、`fs_apply_rollup`)。',
      '- 失败就如实报告,不要假装成功。',
    ].join('\n'),
    MAIN_SECTIONS_BEFORE[2],
  ].join('\n\n');
}

// ---- continuing a task checklist

export interface ContinuationItem {
  item_id: string;
  title: string;
  source_file_resource_id?: string;
}

export function checklistContinuationLine(title: string): string {
  return `继续当前任务清单「${title}」，仅处理尚未完成的事项。`;
}

const CONTINUATION_RULES = [
  '续接规则：先调用 agent_task_get 核对当前状态；只使用该工具返回的 task_id、item_id 或 source_file_resource_id。不得猜测 task1、task3 等编号，也不得创建替代任务。',
  '完成工具返回 ID 不匹配、事项不存在或任务暂停时，先再次调用 agent_task_get；核对后最多重试一次。',
  '处理完本轮实际成功的事项后，再如实调用 agent_task_complete 更新；未完成事项允许保留，等待后续继续。',
];

// The instruction that sends the model back to a checklist's unfinished items with their real
// ids; `firstLine` says why (the panel's own line, or a confirmation flow's).
export function checklistContinuation(firstLine: string, taskId: string, unfinished: readonly ContinuationItem[]): string {
  return [
    firstLine,
    '',
    '## 任务续接快照（仅使用以下真实标识）',
    `task_id: ${taskId}`,
    '未完成事项：',
    ...unfinished.map(
      (i) => `- ${i.title}（item_id: ${i.item_id}）${i.source_file_resource_id ? `；source_file_resource_id: ${i.source_file_resource_id}` : ''}`,
    ),
    '',
    ...CONTINUATION_RULES,
  ].join('\n');
}

// ---- a web page handed to the assistant

export function browserPageRequest(title: string, url: string): string {
  return `请帮我分析这个网页：\n\n标题：${title}\n网址：${url}\n\n请总结网页内容要点。`;
}
