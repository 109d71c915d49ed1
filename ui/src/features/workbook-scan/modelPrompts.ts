// The texts the workbook template recognition and review send to the model, and how their parts
// are assembled. The answers' expected shapes are described inside the texts themselves.

import { type SheetSummary, cutChars } from './sheetSummary';

export const recognitionSystem = '你是 Excel 表格分析专家。任务：识别 Excel 模板中的待填单元格及其语义。只返回 JSON 数组，不要解释。';

export function recognitionUser(sheetName: string, summary: SheetSummary): string {
  return `请分析以下 Excel 工作表 "${sheetName}" 的结构，识别所有待填单元格。

## 合并单元格列表（含内容）
${summary.mergeLines.join('\n')}

## 有内容单元格（标签/标题 — 这些不是待填格）
${summary.contentLines.join('\n')}

## 空合并格列表（潜在待填位置）
${summary.emptyMerges.join(', ')}

## 单元格网格（· 表示空白，↳ 表示合并子格）
${summary.gridLines.join('\n')}

## 识别规则
1. 找到所有"待填单元格" — 空白单元格或空合并格，用户需要填入实际数据
2. 排除"标签单元格" — 有内容的单元格是标签（如"工程名称"），不是待填格
3. 排除"装饰性空合并" — 表头大区域(A1:AG1)、左边距(A列)、右边距(最右列)等装饰性空格
4. 为每个待填单元格推断语义 — 根据相邻标签确定字段名和完整语义路径
5. 表格矩阵结构（如配合比明细表）按"行×列"识别多字段

## 输出要求
返回 JSON 数组，每个元素格式：
\`\`\`json
[
  {
    "addr": "G4",
    "mergeRange": "G4:O4",
    "fieldName": "工程名称",
    "semanticPath": "基本信息/工程名称",
    "type": "text",
    "description": "施工项目工程全称",
    "required": true
  }
]
\`\`\`
字段说明：
- addr: 待填单元格主格地址（如 "G4"）
- mergeRange: 合并范围（如 "G4:O4"，无合并则省略）
- fieldName: 字段名（简短，如 "工程名称"）
- semanticPath: 完整语义路径（用 / 分隔层级，如 "基本信息/工程名称"）
- type: 字段类型（text/number/date/datetime/enum/longtext）
- description: 字段描述（帮助 AI 抽取时理解）
- required: 是否必填（true/false）`;
}

export const reviewSystem = '你是一个 Excel 模板识别审查助手。我会给你一份文档的文本内容和算法识别出的待填字段列表。请审查这些字段是否正确，并返回 JSON 格式的审查结果：移除误判（remove）、修正字段（update）、补充漏识别（add）。严格返回 JSON，不要添加额外说明。';

export function reviewUser(sheetName: string | undefined, documentText: string, fieldLines: readonly string[]): string {
  const sheetLine = sheetName === undefined ? '' : `\n当前审查工作表: ${sheetName}`;
  return `请审查以下 Excel 模板的待填字段识别结果。${sheetLine}

## 文档内容（文本）
${documentText}

## 算法识别出的待填字段（共 ${fieldLines.length} 个）
${fieldLines.join('\n')}

## 审查要求
请从以下三个维度审查：

1. **remove（移除误判）**：以下情况应移除
   - 把表头/标签误识别为待填位置
   - 把已有值的单元格误识别为待填
   - 把不可能填写的位置（如合并表头、装饰单元格）识别为待填

2. **update（修正字段）**：以下情况应修正
   - 字段名不准确（如 "规格" 应为 "水泥规格及型号"）
   - 语义路径错误（如应为 "工程信息/施工日期" 而非 "施工日期"）
   - 字段类型错误（如应为 date 而非 text）

3. **add（补充漏识别）**：以下情况应补充
   - 文档中明显有空白待填位置但算法漏识别
   - 仅补充算法明显遗漏的，不要凭空创造

## 输出格式（严格 JSON）
\`\`\`json
{
  "remove": ["field_id_1", "field_id_2"],
  "update": [
    {
      "id": "field_id_3",
      "name": "新字段名",
      "semanticPath": "新的/语义/路径",
      "fieldType": "text",
      "confidence": 0.85
    }
  ],
  "add": [
    {
      "addr": "B5",
      "row": 5,
      "col": 2,
      "name": "新增字段名",
      "semanticPath": "工程信息/新增字段",
      "fieldType": "text",
      "required": false
    }
  ],
  "confidence": 0.85
}
\`\`\`

**重要**：
- remove 和 update 中的 id 必须是上面字段列表中真实存在的 id
- add 中的 addr/row/col 必须是文档中真实存在的单元格
- fieldType 只能是: text / number / date / choice / signature
- 如果某维度无需调整，返回空数组 []
- confidence 为整体审查置信度（0-1）`;
}

/** What the review is told of one field under review; `position` counts from 1. */
export interface ReviewedField {
  id: string;
  label: string;
  range: string;
  semanticPath: string;
  semantic_type: string;
  confidence: number;
  detectionKind: string;
}

export function reviewFieldLine(field: ReviewedField, position: number): string {
  const master = field.range.split(':')[0];
  return (
    `${position}. [id=${field.id}] 名称="${field.label}" 地址=${master} 语义路径="${field.semanticPath}" ` +
    `类型=${field.semantic_type} 置信度=${field.confidence.toFixed(2)} 检测=${field.detectionKind}`
  );
}

const documentLimit = 4000;

/** The document text as the review sends it: long texts cut with a mark that they were. */
export function reviewDocumentText(text: string): string {
  const cut = cutChars(text, documentLimit);
  return cut === text ? text : `${cut}\n...(文档内容已截断)`;
}
