// Signature, stamp and date fields of a sheet, kept apart from the fields a user fills in.

import type { Block } from './blocks';
import { collapseRepeats } from './context';
import { byFieldPosition, fieldRect } from './crossFields';
import type { FieldRecord } from './fields';
import { above, height, leftOf, sharedColumns, sharedRows, width } from './geometry';

export const roles = ['施工单位检查结果', '监理单位验收结论'] as const;
const recordWords = ['检查记录', '检查结果'];
const dateMarkText = '年 月 日';
const workflowWords = ['签字', '盖章', '签名', '签章', '审核', '审批', '复核', '审定', '校对', '制表', '制表人', '填表', '填表人', '专业监理工程师', '项目技术负责人', '项目经理', '施工单位', '监理单位', '建设单位', '设计单位', '日期', '时间'];

const squeeze = (t: string) => t.replace(/\s+/gu, '');
const isRole = (t: string) => (roles as readonly string[]).includes(t);
const startsWithRole = (t: string) => roles.some((r) => t === r || t.startsWith(r));
const isRecordWord = (t: string) => recordWords.includes(t);
const isDateMark = (t: string) => squeeze(t) === '年月日';
const splitPath = (p: string) => (p === '' ? [] : p.split('/'));

interface StampLabel {
  label: Block;
  roleText: string;
  stampText: string;
  section: Block | null;
}

function stampLabels(labels: readonly Block[]): StampLabel[] {
  const out: StampLabel[] = [];
  for (const label of labels) {
    const text = squeeze(label.text);
    const match = /[（(](项目部章|项目章)[）)]/u.exec(text);
    if (!match) continue;
    let section: Block | null = null;
    let best = -Infinity;
    for (const l of labels) {
      if (!isRole(l.text.trim()) || !leftOf(l, label) || sharedRows(l, label) === 0) continue;
      const score = sharedRows(l, label) * 1000 + width(l) * 10 - l.left;
      if (score > best) {
        section = l;
        best = score;
      }
    }
    out.push({ label, roleText: text.replace(match[0], ''), stampText: match[1], section });
  }
  return out;
}

/** A noted role ("施工单位:(签章)") as its bare part; trailing colons dropped; roles kept. */
export function normaliseRoleText(text: string): string {
  const t = squeeze(text);
  const noted = /^([^()（）]+?)[:：]?[（(][^()（）]*[)）]$/u.exec(t);
  if (noted) return noted[1].replace(/[:：]+$/u, '');
  if (isRole(t) || isRecordWord(t) || isDateMark(t)) return t;
  return /[:：]$/u.test(t) ? t.replace(/[:：]+$/u, '') : t;
}

function refine(field: FieldRecord, stamps: readonly StampLabel[]): FieldRecord {
  let path = splitPath(field.semanticPath);
  const roleAt = path.findIndex(startsWithRole);
  if (roleAt >= 0) path = collapseRepeats(path.slice(roleAt));
  const rowRoleAt = field.rowContext.findIndex((e) => isRole(e.text.trim()));
  const rowContext = rowRoleAt >= 0 ? field.rowContext.slice(rowRoleAt) : field.rowContext;

  const byStamp = new Map(stamps.map((s) => [squeeze(s.label.text), s.roleText]));
  path = collapseRepeats(path.flatMap((seg) => (byStamp.has(seg) ? (byStamp.get(seg) === '' ? [] : [byStamp.get(seg)!]) : [seg])));

  const rolesNoted = new Set(rowContext.map((e) => e.text).filter((t) => normaliseRoleText(t) !== squeeze(t)).map(normaliseRoleText));
  if (rolesNoted.size > 0 && path.length > 0 && isRecordWord(path[path.length - 1])) {
    let changed = false;
    path = path.map((seg) => {
      const bare = normaliseRoleText(seg);
      if (bare === seg || !rolesNoted.has(bare)) return seg;
      changed = true;
      return bare;
    });
    path = collapseRepeats(path);
    if (changed && isRecordWord(path[path.length - 1])) path = path.slice(0, -1);
  }

  const role = path.findIndex(startsWithRole);
  if (role >= 0) {
    const later = path.slice(role + 1);
    const dated = [...rowContext, ...field.columnContext].some((e) => isDateMark(e.text)) || later.some(isDateMark);
    if (later.some((seg) => normaliseRoleText(seg) !== seg) && dated) path = [path[role], dateMarkText];
  }
  return { ...field, semanticPath: path.join('/'), rowContext };
}

function dropped(field: FieldRecord, labels: readonly Block[], stamps: readonly StampLabel[]): boolean {
  const r = fieldRect(field);
  const path = splitPath(field.semanticPath);
  const roleAt = path.findIndex(startsWithRole);
  const fromRole = roleAt >= 0 ? path.slice(roleAt) : [];
  const small = width(r) <= 2 && height(r) <= 2;
  if (
    small &&
    fromRole.length === 1 &&
    isRole(fromRole[0]) &&
    labels.some((l) => isRole(l.text.trim()) && height(l) >= 3 && leftOf(l, r) && sharedRows(l, r) > 0) &&
    labels.some((l) => leftOf(r, l) && l.left - r.right - 1 <= 2 && sharedRows(l, r) > 0)
  )
    return true;
  if (
    path.length === 2 &&
    isRole(path[0]) &&
    isRecordWord(path[1]) &&
    field.rowContext.length > 0 &&
    field.columnContext.length > 0 &&
    field.rowContext.every((e) => isRole(e.text.trim())) &&
    field.columnContext.every((e) => isRecordWord(e.text.trim()))
  )
    return true;
  return stamps.some(
    (s) => s.roleText !== '' && path[path.length - 1] === s.roleText && above(s.label, r) && sharedColumns(s.label, r) >= width(s.label) / 2,
  );
}

function footerStamp(stamp: StampLabel, section: Block, sheet: string): FieldRecord {
  const path = `${squeeze(section.text)}/${stamp.stampText}`;
  const entry = (l: Block, depth: number) => ({ text: squeeze(l.text), addr: l.master, range: l.range, relation: 'left' as const, isMerged: l.isMerged, depth });
  return {
    id: `footer_stamp_${stamp.label.range}`,
    sheet,
    range: stamp.label.range,
    master: stamp.label.master,
    label_range: stamp.label.range,
    label: stamp.label.text,
    semanticPath: path,
    itemKey: stamp.stampText,
    rowContext: [entry(section, 0), entry(stamp.label, 1)],
    columnContext: [],
    semantic_type: 'signature',
    unit: null,
    format_hint: null,
    description: null,
    examples: ['（盖章）'],
    alias: [],
    detectionKind: 'footer_stamp_label',
    source: 'footer_stamp_label',
    source_type: 'footer_stamp_label',
    direction: 'horizontal',
    fillMode: 'optional',
    required: false,
    default: null,
    placeholder: null,
    candidates: null,
    confidence: 0.95,
    groupId: 'footer_stamp',
    notes: ['workflow_stamp_label'],
    is_merged: stamp.label.isMerged,
    style: { bold: false, italic: false, fill: null, border: false, numFmt: null, align: null },
  };
}

export interface WorkflowSplit {
  regular: FieldRecord[];
  workflow: FieldRecord[];
}

/** Splits the fields into regular and workflow ones; inspection records get their roles refined. */
export function splitWorkflow(fields: readonly FieldRecord[], blocks: readonly Block[], businessType: string, subtableCount: number): WorkflowSplit {
  if (businessType !== 'inspection_batch' && subtableCount !== 1) {
    const isWorkflow = (f: FieldRecord) => workflowWords.some((w) => f.label.includes(w));
    return { regular: fields.filter((f) => !isWorkflow(f)), workflow: fields.filter(isWorkflow) };
  }
  const isCandidate = (f: FieldRecord) => splitPath(f.semanticPath).some(startsWithRole);
  const candidates = fields.filter(isCandidate);
  const regular = fields.filter((f) => !isCandidate(f));
  const labels = blocks.filter((b) => b.kind === 'label');
  const stamps = stampLabels(labels);
  if (stamps.length === 0) return { regular, workflow: [...candidates].sort(byFieldPosition) };
  const kept = candidates.map((f) => refine(f, stamps)).filter((f) => !dropped(f, labels, stamps) && f.semanticPath !== '');
  const sheet = candidates[0]?.sheet ?? '';
  for (const stamp of stamps) {
    if (!stamp.section) continue;
    const path = `${squeeze(stamp.section.text)}/${stamp.stampText}`;
    if (!kept.some((f) => f.range === stamp.label.range && f.semanticPath === path)) kept.push(footerStamp(stamp, stamp.section, sheet));
  }
  return { regular, workflow: kept.sort(byFieldPosition) };
}
