// The texts the tuning of the recognition and the supplement of extracted fields send to a model,
// and how their parts are assembled. The answers' expected shapes are described in the texts.

export const TUNING_SYSTEM = `你是模板识别引擎的调参助手。用户对文档待填位置识别结果进行了纠错，请分析纠错原因并给出参数调整建议，帮助识别引擎下次识别更准确。

请严格返回 JSON 格式，不要包含任何其他文字或 markdown 标记。JSON 可包含以下可选字段：
{
  "addKeywords": ["关键词1", "关键词2"],
  "removeKeywords": ["应删除的关键词"],
  "adjustWeights": {"keyword_weight": 0.3, "visual_weight": 0.8},
  "adjustVisualRules": {"yellow_background_weight": 0.6, "underline_weight": 0.7},
  "adjustFieldTypes": {"错误字段名": "正确类型(text/number/date/choice/signature)"},
  "reason": "简短说明为什么给出这些建议（1-2句话）"
}

如果无法判断如何调整，返回 {"reason": "样本不足，暂不调整"}。`;

export interface TuningFacts {
  type: string;
  filePath: string;
  originalKey?: string;
  newKey?: string;
  newFieldType?: string;
  reason?: string;
}

const given = (v: string | undefined): v is string => v !== undefined && v !== '';

/** The user message of a tuning request: the correction's facts, each line only when given. */
export function tuningUser(c: TuningFacts): string {
  const lines = [`纠错类型: ${c.type}`, `文件: ${c.filePath}`];
  if (given(c.originalKey)) lines.push(`原字段名: ${c.originalKey}`);
  if (given(c.newKey)) lines.push(`新字段名: ${c.newKey}`);
  if (given(c.newFieldType)) lines.push(`新字段类型: ${c.newFieldType}`);
  if (given(c.reason)) lines.push(`用户纠错原因: ${c.reason}`);
  const label = given(c.originalKey) ? c.originalKey : c.newKey;
  if (given(label)) lines.push(`标签文本: ${label}`);
  lines.push('', '请根据以上纠错信息，给出调参建议 JSON：');
  return lines.join('\n');
}

export const SUPPLEMENT_SYSTEM = '你是一个文档字段抽取助手。请从文档内容中查找指定字段的值，以 JSON 格式返回。';

export const TRUNCATED_MARK = '...(文档内容已截断)';
export const NO_KNOWN_VALUES = '（无）';

/** One line of a field to look for; the type and format only when the schema knows the field. */
export function supplementFieldLine(name: string, known?: { type: string; format?: string }): string {
  if (!known) return `- ${name}`;
  const format = known.format ? `, 格式: ${known.format}` : '';
  return `- ${name}（类型: ${known.type}${format}）`;
}

/** The known values as "name: value" lines, or the "none" mark. */
export function knownValueLines(known: ReadonlyArray<readonly [string, string]>): string {
  return known.length === 0 ? NO_KNOWN_VALUES : known.map(([name, value]) => `${name}: ${value}`).join('\n');
}

export function supplementUser(fieldLines: string, knownLines: string, documentText: string): string {
  return `请从以下文档内容中查找指定字段的值。

## 需要查找的字段
${fieldLines}

## 已知字段值（算法已定位，作为参考）
${knownLines}

## 文档内容
${documentText}

## 输出要求
请以 JSON 格式返回，key 为字段名，value 为找到的值。格式：
\`\`\`json
{
  "字段名1": "值1",
  "字段名2": "值2",
  "confidence": 0.85
}
\`\`\`

如果某字段在文档中找不到，value 设为 null。confidence 为整体置信度（0-1）。`;
}
