// Every text the data table flows send to a model, in one place.
import type { RecognitionPlan } from './extraction/plans';
import { fieldKey, type FieldMapping, type MetaField } from './rules/meta';

export interface PromptMessage {
  role: 'system' | 'user';
  content: string;
}

export const ROUTE_PREVIEW_CHARS = 6000;
export const EXTRACTION_CONTENT_CHARS = 50000;

const ROUTE_SYSTEM =
  '你是后台数据抽取的路由器。只判断给定文本是否足够结构化；若表格布局、印章、图片位置或视觉关系会影响字段值，选择 multimodal，否则选择 structured。只能输出 JSON：{"mode":"structured"} 或 {"mode":"multimodal"}。';

const firstChars = (text: string, n: number): string => (text.length > n ? text.slice(0, n) : text);

export function routePrompt(fileName: string, content: string): PromptMessage[] {
  return [
    { role: 'system', content: ROUTE_SYSTEM },
    { role: 'user', content: `文件：${fileName}\n内容预览：\n${firstChars(content, ROUTE_PREVIEW_CHARS)}` },
  ];
}

const EXTRACTOR_ROLE = '你是独立的“数据表后台自动抽取器”，不是对话助手，不能解释、不能调用工具、不能引用聊天记录。';
const CONFIGURED_STRATEGY = '字段备注中含【AI提取】的内容是已配置策略，优先严格遵守；其他字段按名称和类型提取。';
const GENERIC_STRATEGY = '当前表尚未形成足够字段策略。按字段名称、类型和文件内容做通用抽取；无法确定时不要编造。';
const OUTPUT_RULE =
  '只输出 JSON 数组；每项为 {"fields":{"字段键":"值"},"confidence":{"字段键":0到1}}。字段键只能使用给定 schema 的 key；空值字段省略；一份文件有多条记录时输出多项；不得输出 Markdown 或任何额外文字。';

export function visibleFields(fields: readonly MetaField[]): MetaField[] {
  return fields.filter((f) => f.visible !== false);
}

export function extractionSchema(fields: readonly MetaField[]): string {
  return JSON.stringify(visibleFields(fields).map((f) => ({ key: fieldKey(f), type: f.type || 'text', instruction: f.comment ?? '' })));
}

export function extractionPrompt(fileName: string, content: string, fields: readonly MetaField[], strategyMode: 'configured' | 'generic'): PromptMessage[] {
  const strategy = strategyMode === 'configured' ? CONFIGURED_STRATEGY : GENERIC_STRATEGY;
  return [
    { role: 'system', content: `${EXTRACTOR_ROLE}${strategy}\n\n${OUTPUT_RULE}\n\n字段 schema：${extractionSchema(fields)}` },
    { role: 'user', content: `源文件：${fileName}\n\n可用内容：\n${firstChars(content, EXTRACTION_CONTENT_CHARS)}` },
  ];
}

// ---- Requests the interface writes into the conversation for the assistant. Each template's
// {{marker}} is replaced by its value; every other character is sent as is.

const PREFETCH_SUFFIX = "{{request}}\n\n已预取的文件识别上下文（优先复用，不限制工具调用）：\n{{prefetched_context}}\n\n请先核对内容哈希、覆盖范围、截断标记和质量等级。信息充分且文件未变化时可直接复用；信息不足、文件已变化、需要未覆盖区域或发现冲突时，仍可自行调用 fs_parse、fs_xlsx_get、OCR、视觉或其他适合工具补充验证。";
const CONFIRMED_MAPPINGS = "已确认字段映射(仅以下 confirmed 规则可执行；pending/rejected 不可使用):\n{{mapping_lines}}\n命中已确认映射时，必须在 records[] 中使用 mapping_basis=\"confirmed\"，不得同时放入 unfilled_suggestions 再次请求策略确认。";
const PLAN_PREFIX = "- {{file_name}} (resourceId: {{file_id}}; OCR 缓存只能通过 fs_read_recognition 读取；调用 ocr_image 即执行一次新的 OCR 模型识别)";
const PLAN_FS_PARSE = "{{plan_prefix}}:先调用 fs_parse(path=\"{{file_id}}\", recognition_context=\"data_table\", allow_vision_escalation={{escalation}})。读取 recognition_quality；仅当 recommended_upgrade=\"layout_ocr\" 时继续 OCR，随后仍只按质量建议决定是否升级 vision。";
const PLAN_OCR_CACHE = "{{plan_prefix}}:先调用 fs_read_recognition(path=\"{{file_id}}\", recognition_context=\"data_table\", expected_content_hash=\"{{content_hash}}\") 读取已验证的表格 OCR Markdown。仅当返回 source=\"ocr_cache\"、cacheKind=\"ocr-data-table-markdown\" 且 contentHash=\"{{content_hash}}\" 时，直接基于该原文完成一次结构化，不调用 ocr_image。仅当缓存失效、质量报告不达标、字段校验失败、原文确实缺少目标字段证据，或用户明确要求重新识别时，才调用 ocr_image(image_path=\"{{file_id}}\", task=\"table\", output_format=\"markdown\", recognition_context=\"data_table\") 执行新的 OCR；调用前在汇报中说明升级原因。";
const PLAN_OCR_IMAGE = "{{plan_prefix}}:{{cache_sentence}}调用 ocr_image(image_path=\"{{file_id}}\", task=\"table\", output_format=\"markdown\", recognition_context=\"data_table\", allow_vision_escalation={{escalation}})；仅当 recognition_quality.recommended_upgrade=\"vision\" 时继续 vision_describe。";
const PLAN_VISION = "{{plan_prefix}}:调用 vision_describe(image_path=\"{{file_id}}\", recognition_context=\"data_table\", question=\"提取与目标表头有关的文字、表格、勾选、印章和版面关系，并保留页码、表格与原始行证据\")。";
const READING_PLAN = "1. 严格按逐文件质量驱动计划读取；首个工具由计划确定，后续只能按 recognition_quality.recommended_upgrade 执行 native→OCR→vision，不得跳级或无理由混用:\n{{file_lines}}\n- 向用户汇报时使用 recognition_quality.user_message 说明通道、质量与升级原因。\n- fs_parse 返回 chunked=true 时，按 chunk_index 顺序完整读取确定性分块；以 char_start/char_end 去重并在本地顺序合并，不逐块总结或分别做字段决策。未超过工具硬限制时一次读取完整 OCR/解析文本。";
const STRUCTURING_RULES = "2. 按逐文件结构化策略抽取:\n{{file_lines}}\n{{rule_lines}}\n- 完整识别文本合并后只做一次核心结构化决策，同时产出 records[] 和 unfilled_suggestions；不要再调用第二个模型补空字段。\n- records[] 每条业务记录独立成项；fields 必须传 mapping_basis 和 source_field：同名直取用 exact，命中 confirmed 规则用 confirmed，新近义/组合猜测用 proposed。\n- 只要能给出值、目标字段和真实 source_field，就优先放入 records[].fields；unfilled_suggestions 只保留无法安全写入的真实新增关系，避免已确认策略的值停留在确认链路。\n- unfilled_suggestions 仅用于真实新增的字段关系，必须提供来源文件中实际出现的 source_field 原始标签；没有原始标签时不要输出该建议，更不得用“用户指定来源”等占位文本。\n- 每条 record 尽量携带紧凑的 evidence.page / table / source_rows / source_range，不得折叠多条记录，也不要复制大段原文。\n- 同时传 record_count_estimate、record_count_confidence；可计算时传 totals_checks、unique_key_checks，它们只产生软警告。\n- recognition_trace 按实际执行顺序记录 mode、tool、quality 与 reason。";
const STRATEGY_BATCH_REQUEST = "First multi-file strategy phase for data table {{table_name}} (resourceId: {{table_id}}). Read and compare every listed source before creating any rows. Cover each target field with real source labels and mark fields absent from the samples without inventing evidence.\n\nSources:\n{{file_list}}\n\nTarget fields:\n{{field_list}}{{confirmed_mappings_block}}\n\n{{reading_plan}}\n{{structuring_rules}}\n\nAfter comparison, call fs_data_table_prepare_batch_strategy exactly once for the first source. Pass batch_files={{batch_files_json}}, the first source's structured records, and all candidate mapping suggestions collected from the batch. Do not call a write tool for other files and do not create another confirmation request. This tool pauses for one shared user strategy confirmation before sequential execution.";
const TABLE_REQUEST = "请从以下文件中抽取信息并写入数据表「{{table_name}}」(resourceId: {{table_id}})。\n\n源文件:\n{{file_list}}\n\n数据表字段定义(直接使用,无需调用 get_data_table_meta):\n{{field_list}}{{confirmed_mappings_block}}{{operation_modes_block}}\n\n请按以下步骤操作:\n{{reading_plan}}\n{{step_2}}\n3. 每个源文件读取完成后，分别调用一次 fs_data_table_extract_from_file。\n   - source_file_resource_id 必须传当前文件自己的 resourceId。\n   - recognition_mode 传最终实际识别通道，structuring_mode 按计划传入；不得把已升级的 OCR/vision 仍记作 native_parse。\n{{plan_lines}}\n   - field_name 必须严格使用上方定义；复杂表头必须使用完整 semantic_path。\n   - 多份文件分别写入不同行；源文件内部多记录时使用 records[]。\n   - confidence 必须如实填写；未确认的新语义映射不得自动写备注或当成已确认规则。\n4. 完成后简要汇报每个文件的实际识别轨迹、质量原因、抽取字段数和写入行。";
const STRATEGY_STEP_2 = "2. 首份样本策略建立：逐一检查上方每个字段。能证明来源时输出真实 source_field 和 mapping_basis；样本中完全未出现的字段不得编造来源或值，留空并在 unfilled_suggestions 中说明“样本未出现”。完成本文件后保留这些字段供用户确认或修订默认策略。\n{{structuring_rules}}";
const BATCH_CONTINUATION = "Batch continuation: process source files strictly in listed order. Every fs_data_table_extract_from_file call must include batch_confirmation_request_id=\"{{batch_request_id}}\". Do not create another strategy confirmation or run writes concurrently.";
const OPERATION_MODES = "本次重复文件处理方式（这是用户已确认的覆盖授权，必须按文件传给写表工具）:\n{{mode_lines}}";
const FOLDER_REQUEST = "检测到以下文件被放入已绑定数据表的文件夹,请从中抽取信息并写入对应数据表。\n\n源文件:\n{{file_list}}\n\n目标数据表:\n{{table_lines}}{{confirmed_mappings_block}}\n\n请按以下步骤操作:\n{{reading_plan}}\n{{structuring_rules}}\n3. 每个源文件读取完成后，分别调用一次 fs_data_table_extract_from_file。\n   - source_file_resource_id 必须传当前文件自己的 resourceId。\n   - recognition_mode 传最终实际识别通道，structuring_mode 按计划传入。\n{{plan_lines}}\n   - 多份文件分别写入不同行；源文件内部多记录时使用 records[]。\n   - field_name 与目标表头保持一致，confidence 如实填写；未确认的新语义映射不得自动沉淀。\n4. 完成后简要汇报每个文件的实际识别轨迹、质量原因、抽取字段数和写入行。";
const FOLDER_CONFIRMED_MAPPINGS = "已确认字段映射（仅下列 confirmed 规则可执行）:\n{{mapping_lines}}\n命中已确认映射时，records[] 中必须使用 mapping_basis=\"confirmed\"，且不得同时放入 unfilled_suggestions 再次请求策略确认。";
const CREATE_FROM_FILE_REQUEST = "请根据附件文件 \"{{file_name}}\" 创建数据表。\n\n步骤:\n1. 根据可用的文件上下文判断；当已有上下文不足时，可自行使用 fs_parse、fs_read 或其他适合的工具读取文件内容(路径: {{file_path}})，并优先保留原始行列顺序、空单元格和合并表头信息\n2. 只复原原表登记区域,不要重新设计表名或表头。先区分“正式表名”“工程/项目/单位等登记信息”“字段表头”\n3. 调用 fs_data_table_create_from_intent 工具:\n   - name: 原表中显示的正式表名,逐字保留表号和标题；不得拼入工程名称、项目名称、施工单位等登记值。若原表没有正式标题,才用文件名去掉扩展名\n   - source_table_title: 识别到正式表名时填写,必须与 name 完全一致；没有正式标题时省略\n   - source_header_rows: 原表只有一行字段名时填 1；只有原表明确存在父级表头跨多个子字段时才填 2\n   - headers: 原表叶子字段名按从左到右顺序逐字填写\n   - header_layout: source_header_rows=2 时必填,按原表父子关系填写；source_header_rows=1 时禁止传。headers 必须等于 header_layout 中 fields 的顺序展平结果\n   - reference_file_path: \"{{file_path}}\"\n   - field_types: 根据字段语义推断(金额/数量→number,日期→date,其他→text)\n4. 稳定性规则:\n   - 单行原表不得因为字段语义相关而自行增加父级分组\n   - 复合表头不得展平成单行。例如原表“进场情况”横跨“厂家、时间”,应输出 [{group:\"进场情况\",fields:[\"厂家\",\"时间\"]}]\n   - 独立且纵向跨两行的字段使用无 group 的布局项,不得虚构分组\n   - 示例:正式标题“表C.0.6 单位工程材料用料汇总表”、工程名称“{{example_project_name}}”时,name 只能是前者\n5. 不要建画布,直接调用工具,一次完成\n\n完成后简要汇报:数据表名、字段数、字段列表。";
const CREATE_PREFETCH_SUFFIX = "已预取的文件识别上下文（仅供优先复用，不限制你的自主判断）：\n{{prefetched_context}}\n\n若文件内容哈希未变化且上述信息足够，请直接基于它判断表名、表头与字段；只有信息截断、质量不足、与任务冲突或需要检查未覆盖区域时，才自行调用 fs_parse、fs_read、fs_xlsx_get、OCR 或视觉工具补充验证。";
const BATCH_CONTINUATION_INSTRUCTION = "用户已确认共享字段策略。请按顺序处理以下文件；每份文件都必须复用确认后的策略并传 batch_confirmation_request_id=\"{{request_id}}\"，不得并发写表或再次发起策略确认。\n\nOCR 缓存状态：\n{{status_lines}}\n\n{{table_extraction_request}}";
const RULE_RULES_ONLY = "- rules_only:只填入表头精确匹配、字段备注或已确认映射能确定的值；不明确字段留空，不做语义猜测。";
const RULE_RULES_THEN_LLM = "- rules_then_llm:先应用精确匹配、字段备注和已确认映射，仅对剩余字段做一次语义推断；不确定值降低 confidence，新的字段关系交给用户确认。";
const RULE_LLM_FULL = "- llm_full:可结合全文与表头做语义抽取，但不得伪造原文不存在的值；不确定值降低 confidence。";
const RULE_UNCONFIRMABLE = "- 字段值无法确认、内容不具体、OCR/解析未识别或原文没有该值时，只能留空或不输出该字段；严禁写入“不确定”“不详”“未知”“OCR未识别”“无法识别”等解释性占位文字。";
const REPORT_CACHE_LINE = "- 汇报时严格区分“已读取表格 OCR 缓存”和“已执行新的 OCR 识别”；不得将 ocr_image 描述为缓存读取或复用。";
const CACHE_INSUFFICIENT = "已验证的 OCR 缓存质量不足，现执行新的 OCR 识别。";
const CACHE_MISSING = "表格 OCR 缓存缺失、失效或不可用，现执行新的 OCR 识别。";
const CONFIGURED_STEP_2 = "2. 当前策略已配置：直接复用已确认映射和字段备注，按字段名、类型和上下文一次性完成结构化。没有明确原文证据的字段留空；不要再次提出策略确认、不要分字段重复推理。仅当 recognition_quality 指出质量不足或字段校验失败时，才按建议升级 OCR/视觉识别。";
const REEXTRACT_NOTE = "可复用文件级读取结果，按当前字段规则重新结构化，然后替换旧行";
const RERECOGNIZE_NOTE = "从原文件重新读取，忽略已有识别结果，然后替换旧行";

const EXAMPLE_PROJECT = '滨江花园二期 3# 楼';

// Replaces each {{marker}}; a marker without a value is a programming error.
function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{\{([a-z0-9_]+)\}\}/g, (_, key: string) => {
    const v = values[key];
    if (v === undefined) throw new Error(`missing request value: ${key}`);
    return v;
  });
}

export interface RequestFile {
  id: string;
  name: string;
  relPath?: string;
  workspaceId?: string;
}

export function fileListLines(files: readonly RequestFile[]): string {
  return files
    .map((f) => `- ${f.name} (${f.relPath ? `resourceId: ${f.id}, 路径: ${f.relPath}` : `resourceId: ${f.id}${f.workspaceId ? `, workspaceId: ${f.workspaceId}` : ''}`})`)
    .join('\n');
}

export function fieldListLines(fields: readonly MetaField[]): string {
  return fields
    .map((f) => {
      const comment = f.comment?.trim() ? `, 备注: ${f.comment}` : '';
      const grouped = f.semantic_path?.trim() ? ', 复杂表头字段:必须使用完整 semantic_path' : '';
      return `- field_name: ${fieldKey(f)}（显示名: ${f.name}, 类型: ${f.type || 'text'}${comment}${grouped}）`;
    })
    .join('\n');
}

function mappingLine(m: FieldMapping): string {
  return `- 源标签「${m.sourceLabel}」→ field_name: ${m.dataTableFieldKey}（${m.dataTableFieldName}, ${m.mappingType}${m.ruleJson ? `, rule: ${m.ruleJson}` : ''}）`;
}

export function confirmedMappingsBlock(mappings: readonly FieldMapping[]): string {
  const confirmed = mappings.filter((m) => m.status === 'confirmed');
  return confirmed.length ? `\n\n${fill(CONFIRMED_MAPPINGS, { mapping_lines: confirmed.map(mappingLine).join('\n') })}` : '';
}

function planLine(plan: RecognitionPlan): string {
  const prefix = fill(PLAN_PREFIX, { file_name: plan.fileName, file_id: plan.fileId });
  const escalation = String(plan.allowVisionEscalation);
  switch (plan.tool) {
    case 'fs_parse':
      return fill(PLAN_FS_PARSE, { plan_prefix: prefix, file_id: plan.fileId, escalation });
    case 'vision_describe':
      return fill(PLAN_VISION, { plan_prefix: prefix, file_id: plan.fileId });
    default:
      if (plan.cachedRecognition?.status === 'hit') {
        return fill(PLAN_OCR_CACHE, { plan_prefix: prefix, file_id: plan.fileId, content_hash: plan.cachedRecognition.contentHash });
      }
      return fill(PLAN_OCR_IMAGE, {
        plan_prefix: prefix,
        file_id: plan.fileId,
        escalation,
        cache_sentence: plan.cacheUpgradeReason === 'quality_insufficient' ? CACHE_INSUFFICIENT : CACHE_MISSING,
      });
  }
}

export function readingPlan(plans: readonly RecognitionPlan[]): string {
  return fill(READING_PLAN, { file_lines: [...plans.map(planLine), REPORT_CACHE_LINE].join('\n') });
}

const MODE_RULES: ReadonlyArray<[string, string]> = [
  ['rules_only', RULE_RULES_ONLY],
  ['rules_then_llm', RULE_RULES_THEN_LLM],
  ['llm_full', RULE_LLM_FULL],
];

export function structuringRules(plans: readonly RecognitionPlan[]): string {
  const used = new Set(plans.map((p) => p.structuringMode));
  const rules = [...MODE_RULES.filter(([mode]) => used.has(mode as RecognitionPlan['structuringMode'])).map(([, rule]) => rule), RULE_UNCONFIRMABLE];
  return fill(STRUCTURING_RULES, { file_lines: plans.map((p) => `  - ${p.fileName}: ${p.structuringMode}`).join('\n'), rule_lines: rules.join('\n') });
}

export type OperationModes = Readonly<Record<string, 'reextract' | 'rerecognize'>>;

function planLines(plans: readonly RecognitionPlan[], modes: OperationModes = {}): string {
  return plans
    .map((p) => `     - ${p.fileName}: initial_recognition_mode="${p.recognitionMode}", structuring_mode="${p.structuringMode}"${modes[p.fileId] ? `, operation_mode="${modes[p.fileId]}"` : ''}`)
    .join('\n');
}

function operationModesBlock(files: readonly RequestFile[], modes: OperationModes): string {
  const lines = files
    .filter((f) => modes[f.id])
    .map((f) => `- ${f.name || f.id}: operation_mode="${modes[f.id]}"（${modes[f.id] === 'rerecognize' ? RERECOGNIZE_NOTE : REEXTRACT_NOTE}）`);
  return lines.length ? `\n\n${fill(OPERATION_MODES, { mode_lines: lines.join('\n') })}` : '';
}

export interface TableRequestInput {
  tableName: string;
  tableId: string;
  files: readonly RequestFile[];
  fields: readonly MetaField[];
  mappings: readonly FieldMapping[];
  plans: readonly RecognitionPlan[];
  strategyMode: boolean;
  operationModes?: OperationModes;
  batchRequestId?: string;
}

// The request that sends files of one table to the assistant.
export function tableExtractionRequest(input: TableRequestInput): string {
  const common = {
    table_name: input.tableName,
    table_id: input.tableId,
    file_list: fileListLines(input.files),
    field_list: fieldListLines(input.fields),
    confirmed_mappings_block: confirmedMappingsBlock(input.mappings),
    reading_plan: readingPlan(input.plans),
    structuring_rules: structuringRules(input.plans),
  };
  if (input.strategyMode && input.files.length > 1) {
    return fill(STRATEGY_BATCH_REQUEST, { ...common, batch_files_json: JSON.stringify(input.files.map((f) => ({ resource_id: f.id, name: f.name }))) });
  }
  let step2 = input.strategyMode ? fill(STRATEGY_STEP_2, { structuring_rules: common.structuring_rules }) : CONFIGURED_STEP_2;
  if (input.batchRequestId) step2 += `\n${fill(BATCH_CONTINUATION, { batch_request_id: input.batchRequestId })}`;
  return fill(TABLE_REQUEST, {
    ...common,
    operation_modes_block: operationModesBlock(input.files, input.operationModes ?? {}),
    step_2: step2,
    plan_lines: planLines(input.plans, input.operationModes),
  });
}

export interface BoundTable {
  dataTableResourceId: string;
  dataTableName?: string;
  fields: readonly MetaField[];
  mappings: readonly FieldMapping[];
}

// The request for files that landed in folders bound to data tables.
export function folderExtractionRequest(files: readonly RequestFile[], tables: readonly BoundTable[], plans: readonly RecognitionPlan[]): string {
  const lines = tables.flatMap((t) => {
    const byKey = new Map(t.fields.map((f) => [fieldKey(f), f]));
    return t.mappings
      .filter((m) => m.status === 'confirmed')
      .map((m) => {
        const type = byKey.get(m.dataTableFieldKey)?.type || 'text';
        return `- 数据表「${t.dataTableName || t.dataTableResourceId}」: 来源标签「${m.sourceLabel}」→ field_name: ${m.dataTableFieldKey}（${m.dataTableFieldName}, ${type}${m.ruleJson ? `, rule: ${m.ruleJson}` : ''}）`;
      });
  });
  return fill(FOLDER_REQUEST, {
    file_list: fileListLines(files),
    table_lines: tables.map((t) => `- ${t.dataTableName || t.dataTableResourceId} (resourceId: ${t.dataTableResourceId})`).join('\n'),
    confirmed_mappings_block: lines.length ? `\n\n${fill(FOLDER_CONFIRMED_MAPPINGS, { mapping_lines: lines.join('\n') })}` : '',
    reading_plan: readingPlan(plans),
    structuring_rules: structuringRules(plans),
    plan_lines: planLines(plans),
  });
}

export function createFromFileRequest(fileName: string, filePath: string, prefetched?: string): string {
  const request = fill(CREATE_FROM_FILE_REQUEST, { file_name: fileName, file_path: filePath, example_project_name: EXAMPLE_PROJECT });
  return prefetched ? `${request}\n\n${fill(CREATE_PREFETCH_SUFFIX, { prefetched_context: prefetched })}` : request;
}

// A table or folder request with the recognition context read ahead of time.
export function withPrefetchedContext(request: string, prefetched: string | undefined): string {
  return prefetched ? fill(PREFETCH_SUFFIX, { request, prefetched_context: prefetched }) : request;
}

export function batchContinuationInstruction(requestId: string, statusLines: string, tableRequest: string): string {
  return fill(BATCH_CONTINUATION_INSTRUCTION, { request_id: requestId, status_lines: statusLines, table_extraction_request: tableRequest });
}
