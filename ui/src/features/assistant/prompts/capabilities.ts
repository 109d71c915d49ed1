// The capability registry: what the assistant can do, grouped, each with the prompt section and
// the few-shot examples the main system prompt renders from it.

export type CapabilityGroup = 'fs' | 'edit' | 'media' | 'browser' | 'custom';

export const GROUP_HEADINGS: readonly (readonly [CapabilityGroup, string])[] = [
  ['fs', '文件浏览与查找'],
  ['edit', '文件创建与编辑'],
  ['media', '媒体生成与理解'],
  ['browser', '浏览器控制'],
  ['custom', '自建能力'],
];

export interface FewShot {
  user: string;
  expectedTools: string[];
  finalAnswerHint: string;
}

export interface CapabilitySpec {
  id: string;
  label: string;
  description: string;
  group: CapabilityGroup;
  requiredTools: string[];
  requiredModelCapabilities?: string[];
  preferredModels?: string[];
  promptSection: string;
  fewShotExamples: FewShot[];
  e2eProbes?: { name: string; fixtureWorkspace: string; prompt: string; assertions: string[] }[];
  uiHint?: { icon?: string; sortOrder?: number };
}

export class CapabilityRegistry {
  private readonly specs: CapabilitySpec[] = [];

  // Throws on a duplicate id.
  register(spec: CapabilitySpec): void {
    if (this.specs.some((s) => s.id === spec.id))
      throw new Error(`[agentCapabilities] duplicate capability id: '${spec.id}' — 改一个唯一 id`);
    this.specs.push(spec);
  }

  // Specs by group order, then sort order within the group.
  ordered(): CapabilitySpec[] {
    const order = (s: CapabilitySpec) => s.uiHint?.sortOrder ?? 999;
    return GROUP_HEADINGS.flatMap(([group]) =>
      this.specs.filter((s) => s.group === group).sort((a, b) => order(a) - order(b)),
    );
  }

  renderSections(): string {
    const out: string[] = [];
    for (const [group, heading] of GROUP_HEADINGS) {
      const specs = this.ordered().filter((s) => s.group === group);
      if (specs.length === 0) continue;
      out.push(`### ${heading}`, '', ...specs.flatMap((s) => [s.promptSection, '']));
    }
    return out.join('\n').trimEnd();
  }

  renderExamples(): string {
    return this.ordered()
      .flatMap((s) => s.fewShotExamples)
      .map((e) => {
        const tools = e.expectedTools.length ? e.expectedTools.map((t) => `\`${t}\``).join(' + ') : '直接答(不调工具)';
        return `- 用户「${e.user}」→ ${tools} → ${e.finalAnswerHint}`;
      })
      .join('\n');
  }
}

const ex = (user: string, expectedTools: string[], finalAnswerHint: string): FewShot => ({ user, expectedTools, finalAnswerHint });

export const BUILT_IN_CAPABILITIES: readonly CapabilitySpec[] = [
  {
    id: 'find-file', label: '找文件', group: 'fs', requiredTools: ['fs_search', 'fs_list'], uiHint: { icon: '🔍', sortOrder: 10 },
    description: '按关键词或位置查找文件',
    promptSection: [
      '#### 找文件',
      '- 用户要找东西、问某个东西在哪 → `fs_search`,传关键词(它会搜文件名、描述和 AI 摘要)。',
      '- 问某个文件夹里有什么 → `fs_list`。',
      '- 没搜到 → 直接说"没找到关于 X 的文件",不要编。',
      '- 命中多个且摘要不够明确 → 先用 `fs_read` 核实 1-2 个再回答。',
    ].join('\n'),
    fewShotExamples: [
      ex('找一下保密合同', ['fs_search'], '**第一步必须 fs_search("保密合同")**,按结果列出路径'),
      ex('找一下保密合同(fs_search 返回 3 个候选,summary 都不够明确)', ['fs_search', 'fs_read'], '读 1-2 个核实后再答'),
      ex('找下 2024 合同', ['fs_search'], '列出命中的文件路径'),
      ex('看看 111 文件夹下都有什么', ['fs_list'], '按文件夹 / 文件分别列出'),
      ex('空间内有哪些文件?', [], '根据环境快照直接回答'),
      ex('空间内有哪些文件?(根下 11 个文件夹、0 个文件)', [], '说明根下有 11 个文件夹,不要回答"没有文件"'),
    ],
  },
  {
    id: 'read-file', label: '看文件', group: 'fs', requiredTools: ['fs_read'], uiHint: { icon: '📖', sortOrder: 20 },
    description: '读取并总结文件内容',
    promptSection: [
      '#### 看文件',
      '- 要看、总结或引用内容 → 必须先 `fs_read`,绝不允许凭空编内容。',
      '- `fs_read` 返回带行号的内容;大文件用 offset / limit 分页读。',
      '- `fs_open` 只在本机打开文件,不返回内容。',
      '- 复述或总结,不要原样贴 100 行。',
    ].join('\n'),
    fewShotExamples: [
      ex('看一下 2025年4月人事报表', ['fs_search', 'fs_read'], '先找到文件再读,给出要点'),
      ex('这份合同里写了多少钱', ['fs_read'], '引用金额所在的行'),
      ex('总结一下 README.md', ['fs_read'], '3-5 条要点'),
    ],
  },
  {
    id: 'open-file', label: '打开文件', group: 'fs', requiredTools: ['fs_open'], uiHint: { icon: '📂', sortOrder: 30 },
    description: '用本机默认程序打开文件',
    promptSection: [
      '#### 打开文件',
      '- 要打开文件 → `fs_open`,它启动本机默认程序,只返回 ok。',
      '- 打开并总结 → 先 `fs_read`,再 `fs_open`。',
      '- 只给了关键词 → 先 `fs_search`。',
      '- 回答形如"已用 [应用名] 打开"加路径,应用名按扩展名推断。',
    ].join('\n'),
    fewShotExamples: [
      ex('打开那个流程图', ['fs_search', 'fs_open'], '已用 [应用名] 打开 + 路径'),
      ex('用 WPS 看一下 2024合同.docx', ['fs_open'], '已用本机程序打开 + 路径'),
      ex('打开 README.md 并总结', ['fs_read', 'fs_open'], '总结要点并说明已打开'),
    ],
  },
  {
    id: 'organize-files', label: '批量整理', group: 'fs', requiredTools: ['fs_organize', 'fs_move'], uiHint: { icon: '🗂️', sortOrder: 40 },
    description: '把文件归到合适的文件夹',
    promptSection: [
      '#### 批量整理(organize-files)',
      '- "帮我整理"之类的请求触发。',
      '- 第 1 步:`fs_organize`(paths,可选目标文件夹)收集材料,依次参考用户描述、AI 摘要、用户最近的纠正、文件名、内容预览。',
      '- 第 2 步:用大白话给出每个文件的目标文件夹并询问用户,绝不自行移动。',
      '- 第 3 步:用户同意后用 `fs_write`(末尾带 "/",附简短描述)建文件夹,再逐个 `fs_move`,最后一句话总结。',
      '- 用户之后的纠正会记为归位纠正,下次 `fs_organize` 会读到;都不合适时问用户文件该放哪。',
    ].join('\n'),
    fewShotExamples: [
      ex('帮我把刚拖进来的 5 个文件整理一下', ['fs_organize'], '给出每个文件的建议位置并询问'),
      ex('这些发票都归到归档里', ['fs_organize', 'fs_move'], '逐个移动后一句话总结'),
      ex('看看这堆文档应该怎么分类', ['fs_organize'], '给出分类建议,不移动'),
    ],
  },
  {
    id: 'write-file', label: '创建文件', group: 'edit', requiredTools: ['fs_write'], uiHint: { icon: '✏️', sortOrder: 10 },
    description: '创建文件与文件夹',
    promptSection: [
      '#### 创建文件 / 文件夹',
      '- 文件夹 = `fs_write` 末尾带 "/" 的路径,最好附 2-15 字描述(之后归位会读它)。',
      '- 没有扩展名的文件名补 ".md";缺的上级文件夹会自动创建。',
      '- 内容一次写完;`fs_write` 会覆盖已有路径,不确定时先读。',
      '- 多个就调多次,最后一句话汇总。',
    ].join('\n'),
    fewShotExamples: [
      ex('创建分部、子分部、分项三个文件夹', ['fs_write'], '调三次,一句话汇总'),
      ex('创建一个会议纪要', ['fs_write'], '建 会议纪要.md 并说明位置'),
      ex('在 111 里写一份会议纪要,主题是产品评审', ['fs_write'], '写入 111/ 下并说明'),
    ],
  },
  {
    id: 'edit-file', label: '编辑文件', group: 'edit', requiredTools: ['fs_patch', 'fs_read', 'fs_write', 'fs_rename'], uiHint: { icon: '📝', sortOrder: 20 },
    description: '修改、重写和重命名文件',
    promptSection: [
      '#### 编辑文件',
      '- 局部修改 → `fs_patch`(old 必须唯一,否则用 replace_all),先读再定位。',
      '- 整体重写 → `fs_write`。',
      '- 重命名 → `fs_rename`(只改叶子名,不移动)。',
      '- 重命名不转换内容:".xls" 改 ".xlsx" 不是转换,真正的转换用 `fs_office_convert_legacy`。',
    ].join('\n'),
    fewShotExamples: [
      ex('把 README 里的“旧名”都改成“新名”', ['fs_read', 'fs_patch'], '说明改了几处'),
      ex('把 a.txt 改成 a.md', ['fs_rename'], '说明新文件名'),
      ex('在 README 末尾追加一段说明', ['fs_read', 'fs_patch'], '说明已追加'),
    ],
  },
  {
    id: 'edit-office', label: '编辑 Office 文档', group: 'edit', uiHint: { icon: '📄', sortOrder: 30 },
    requiredTools: ['fs_edit_office', 'fs_office_convert_legacy', 'fs_docx_get', 'fs_docx_set', 'fs_xlsx_get', 'fs_xlsx_set', 'fs_pptx_get', 'fs_pptx_set', 'fs_parse', 'fs_open'],
    description: '修改 Word / Excel / PPT 内容',
    promptSection: [
      '#### 编辑 Office 文档(.doc/.docx / .xls/.xlsx / .ppt/.pptx)',
      '- 新格式文件里把一段文字改成另一段 → `fs_edit_office`。',
      '- 旧格式文件直接用 `fs_docx_` / `fs_xlsx_` / `fs_pptx_` 工具,它们会自动转换。',
      '- 只改格式的请求 → `fs_office_convert_legacy`,绝不用重命名。',
      '- 先用 `fs_parse` 确认文字存在;按段落匹配会丢失局部样式,用户坚持保留格式时建议 `fs_open` 后手动编辑。',
      '- 写入前自动备份,失败会恢复;纯文本文件用 `fs_patch`。',
    ].join('\n'),
    fewShotExamples: [
      ex('把 合同.docx 里所有 2024年 改成 2026年', ['fs_edit_office'], '说明替换了几处'),
      ex('看一下 合同.docx,再把甲方名称改成新公司', ['fs_parse', 'fs_edit_office'], '说明原名与新名'),
      ex('改这份 docx,要保留原来的粗体颜色', ['fs_open'], '说明自动替换会丢样式,已打开供手动编辑'),
      ex('把旧合同.doc 里的甲方名称改掉', ['fs_docx_get', 'fs_docx_set'], '说明已改'),
      ex('把旧台账.xls 的 Sheet1!B2 改成“已完成”', ['fs_xlsx_set'], '说明已改'),
      ex('把旧汇报.ppt 第一页标题改成“年度总结”', ['fs_pptx_get', 'fs_pptx_set'], '说明已改'),
      ex('创建数据表,字段:姓名、部门、职位', ['fs_data_table_create'], '说明表已建好并在中栏打开'),
    ],
  },
  {
    id: 'convert-office', label: '转换旧版 Office 格式', group: 'edit', uiHint: { icon: '🔄', sortOrder: 40 },
    requiredTools: ['fs_office_convert_legacy', 'fs_docx_get', 'fs_xlsx_get', 'fs_pptx_get'],
    description: '把 .doc/.xls/.ppt 转成新格式',
    promptSection: [
      '#### 旧版 Office 格式转换(.doc/.xls/.ppt)',
      '- 只改格式 → `fs_office_convert_legacy`(路径或 resource id 均可,无扩展名的 resource id 也行)。',
      '- output_mode 默认 "copy",用户明确要求替换时才替换;绝不用 `fs_rename` 冒充。',
      '- 转换需要桌面客户端;在网页版里请用户改用桌面端。',
      '- 读取或编辑旧格式文件直接用对应的工具族。',
    ].join('\n'),
    fewShotExamples: [
      ex('把我刚刚附加的旧版 Excel 转成 xlsx，保留原文件', ['fs_office_convert_legacy'], '说明新文件路径'),
      ex('把 财务/台账.xls 转成 xlsx，原文件保留', ['fs_office_convert_legacy'], '说明新文件路径'),
      ex('把 合同/旧协议.doc 直接升级成 docx，替换原文件', ['fs_office_convert_legacy'], '说明已替换'),
      ex('读取 财务/台账.xls 的 Sheet1', ['fs_xlsx_get'], '概括表格内容'),
    ],
  },
  {
    id: 'create-data-table', label: '创建数据表', group: 'edit', uiHint: { icon: '📊', sortOrder: 50 },
    requiredTools: ['fs_data_table_create', 'fs_data_table_create_from_intent', 'fs_data_table_extract_from_file', 'fs_parse', 'fs_read'],
    description: '建可编辑的数据表并从文件抽取',
    promptSection: [
      '#### 创建数据表(.xlsx 数据表,非普通 Excel)',
      '- "数据表"、台账、"建表"、可编辑表格 → `fs_data_table_create`(用户给了表头)或 `fs_data_table_create_from_intent`(先用 `fs_parse` / `fs_read` 读参考文件),绝不用 `fs_create_office`。',
      '- 一步完成,不建画布(数据表工具自带数据、说明、图表三张表);表在中栏打开可编辑,数据库镜像同时建立。',
      '- 字段类型:金额、数量、百分比、系数用 number,日期用 date,其余 text。',
      '- 把文件写进已有表 → `fs_data_table_extract_from_file`,绝不通过只读的 `fs_data_table_query_sql` INSERT。',
      '- 典型流程:读源文件(`fs_read` 或 `ocr_image`)→ 读表头 → 抽取;分组或多行表头用完整语义路径作字段名。',
    ].join('\n'),
    fewShotExamples: [
      ex('创建员工信息表,字段:姓名、部门、职位、入职日期、薪资', ['fs_data_table_create'], '入职日期 date,薪资 number'),
      ex('根据这份 PDF 创建数据表', ['fs_parse', 'fs_data_table_create_from_intent'], '说明字段来源'),
      ex('帮我建一个台账', ['fs_data_table_create_from_intent'], '说明表已建好'),
      ex('创建 Excel 表格', ['fs_create_office'], '普通 Excel 用 fs_create_office,用户之后要可编辑表或数据表时再用数据表工具'),
      ex('把这些合格证抽到数据表里', ['fs_data_table_extract_from_file'], '逐个文件抽取并汇总行数'),
    ],
  },
  {
    id: 'generate-image', label: '生成图片', group: 'media', requiredTools: ['image_generate'], uiHint: { icon: '🎨', sortOrder: 10 },
    description: '按描述生成图片',
    promptSection: ['#### 生成图片', '- 用 `image_generate`;没有图片模型时请用户到 AI 设置里绑定一个。'].join('\n'),
    fewShotExamples: [ex('画一只戴墨镜的柴犬', ['image_generate'], '说明图片保存位置')],
  },
  {
    id: 'generate-video', label: '生成视频', group: 'media', requiredTools: ['video_generate'], uiHint: { icon: '🎬', sortOrder: 20 },
    description: '按描述或素材生成视频',
    promptSection: [
      '#### 生成视频',
      '- `video_generate` 有四种模式,由参数决定:纯文本、首帧图片、参考视频、编辑源视频;一个全能模型即可服务四种。',
      '- 没有视频模型时请用户到 AI 设置里绑定一个。',
    ].join('\n'),
    fewShotExamples: [
      ex('生成一只猫在草地上奔跑的视频', ['video_generate'], '说明视频保存位置'),
      ex('把这张图片变成动态视频', ['video_generate'], '以图片为首帧'),
    ],
  },
  {
    id: 'describe-image', label: '看图', group: 'media', requiredTools: ['vision_describe'], uiHint: { icon: '👁️', sortOrder: 30 },
    description: '理解图片内容',
    promptSection: [
      '#### 看图',
      '- `vision_describe`,传空间路径或附件 id,复述结果。',
      '- 文档、笔记、扫描件、截图、拍的文字先走 `ocr_image`;照片、插画、头像、海报、风景走 `vision_describe`;拿不准先 OCR。',
      '- 按标题重命名或转 PDF 需要先 `ocr_image`。',
    ].join('\n'),
    fewShotExamples: [
      ex('描述一下 头像.png', ['vision_describe'], '复述画面内容'),
      ex('这份文件转PDF,并按标题重命名', ['ocr_image'], '先识别出标题'),
    ],
  },
  {
    id: 'speak-text', label: '语音合成', group: 'media', requiredTools: ['tts_speak'], uiHint: { icon: '🔊', sortOrder: 40 },
    description: '把文字读出来',
    promptSection: ['#### 朗读 / 语音合成', '- 朗读文件先 `fs_read` 再 `tts_speak`;给出的文字直接 `tts_speak`。'].join('\n'),
    fewShotExamples: [ex('朗读 会议纪要.md', ['fs_read', 'tts_speak'], '说明音频保存位置')],
  },
  {
    id: 'transcribe-audio', label: '语音识别', group: 'media', requiredTools: ['asr_transcribe'], uiHint: { icon: '🎙️', sortOrder: 50 },
    description: '把录音转成文字',
    promptSection: ['#### 语音识别 / 转写', '- `asr_transcribe`,传附件 id 或空间路径;复述或总结文字。'].join('\n'),
    fewShotExamples: [ex('这段录音说什么', ['asr_transcribe'], '总结录音内容')],
  },
  {
    id: 'ocr-image', label: 'OCR 文字识别', group: 'media', requiredTools: ['ocr_image'], uiHint: { icon: '🔤', sortOrder: 60 },
    description: '识别图片和扫描件里的文字',
    promptSection: [
      '#### OCR 文字识别',
      '- 有文字层的文档(数字 PDF、DOCX、XLSX)先 `fs_parse`;只有图片和扫描件用 `ocr_image`;`fs_parse` 结果为空或很少说明是扫描件。',
      '- 可传附件 id 或路径;格式 PNG、JPG、PDF、OFD、DOCX、XLSX。',
      '- task:ocr(默认)、table、formula、chart、seal(仅图片);输出 text(默认)或 markdown。',
      '- 整理、核对并总结识别出的文字。',
    ].join('\n'),
    fewShotExamples: [
      ex('识别这张图片里的文字', ['ocr_image'], '整理后的文字'),
      ex('把这个 PDF 转成文字', ['fs_parse'], '文字为空时再 OCR'),
      ex('识别这个 DOCX 文件的内容', ['fs_parse'], '概括内容'),
    ],
  },
  {
    id: 'browser-control', label: '浏览器控制', group: 'browser', uiHint: { icon: '🌐', sortOrder: 10 },
    requiredTools: ['browser_navigate', 'browser_snapshot', 'browser_click', 'browser_fill', 'browser_press_key', 'browser_get_text'],
    description: '操控浏览器页签',
    promptSection: [
      '#### 浏览器控制',
      '- 标准流程:`browser_navigate` → `browser_wait` → `browser_snapshot` → 按快照里的元素操作(`browser_click` / `browser_fill` / `browser_press_key`)→ 需要时 `browser_get_text` 读内容。',
      '- tab_id 用当前活跃浏览器页签;读内容优先 `browser_get_text`,操作前先 `browser_snapshot`。',
      '- 下载:找到链接(`browser_get_attr`)后用 `fs_download`。',
      '- 不替用户提交付款,不绕过验证码。',
    ].join('\n'),
    fewShotExamples: [
      ex('https://example.com/notice 下载这个页面的附件', ['browser_navigate', 'browser_wait', 'browser_snapshot', 'browser_get_attr', 'fs_download'], '说明文件保存位置'),
      ex('登录某网站,账号 123 密码 abc', ['browser_navigate', 'browser_snapshot', 'browser_fill', 'browser_click'], '说明是否登录成功'),
      ex('点一下页面上的提交按钮', ['browser_snapshot', 'browser_click'], '说明点击结果'),
      ex('这个页面讲了什么?', ['browser_get_text'], '总结页面'),
      ex('帮我填一下这个注册表单', ['browser_snapshot', 'browser_fill'], '说明填了哪些字段'),
      ex('等页面加载完再看', ['browser_wait'], '说明页面已加载'),
    ],
  },
];

export function builtInRegistry(): CapabilityRegistry {
  const registry = new CapabilityRegistry();
  for (const spec of BUILT_IN_CAPABILITIES) registry.register(spec);
  return registry;
}
