import { describe, expect, it } from 'vitest';
import { decideRoute, qualityReport, sourceFamily } from './route';

describe('route decision', () => {
  it.each([
    ['a.PDF', undefined, 'pdf'], ['x', 'application/pdf', 'pdf'], ['scan.HEIC', undefined, 'image'], ['x', 'image/png', 'image'],
    ['t.xlsx', undefined, 'native_document'], ['x', 'application/vnd.ms-excel', 'native_document'], ['x', 'text/csv', 'native_document'],
    ['a.bin', 'application/octet-stream', 'unknown'], ['noext', undefined, 'unknown'],
  ])('%s %s is %s', (name, mime, family) => expect(sourceFamily(name, mime)).toBe(family));

  it.each([
    [{ fileName: 'a.png', requestedMode: 'vision' as const, allowVisionEscalation: false }, { mode: 'vision', reason: 'explicit_strategy', forced: true }],
    [{ fileName: 'a.docx', allowVisionEscalation: true }, { mode: 'native_parse', reason: 'native_document', escalationMode: 'layout_ocr' }],
    [{ fileName: 'a.pdf', allowVisionEscalation: true }, { mode: 'native_parse', reason: 'pdf_text_layer_unknown', escalationMode: 'layout_ocr' }],
    [{ fileName: 'a.pdf', allowVisionEscalation: true, textLayer: 'reliable' as const }, { mode: 'native_parse', reason: 'reliable_text_layer' }],
    [{ fileName: 'a.pdf', allowVisionEscalation: true, textLayer: 'missing' as const }, { mode: 'layout_ocr', reason: 'pdf_text_layer_missing', escalationMode: 'vision' }],
    [{ fileName: 'a.pdf', allowVisionEscalation: false, textLayer: 'unreliable' as const }, { mode: 'layout_ocr', reason: 'pdf_text_layer_unreliable', escalationMode: undefined }],
    [{ fileName: 'a.jpg', allowVisionEscalation: false, requestedMode: 'auto' as const }, { mode: 'layout_ocr', reason: 'image_requires_ocr', escalationMode: undefined }],
    [{ fileName: 'a.bin', allowVisionEscalation: true }, { mode: 'layout_ocr', reason: 'unknown_binary', escalationMode: 'vision' }],
    [{ fileName: 'a.bin', allowVisionEscalation: true, textLayer: 'reliable' as const }, { mode: 'native_parse', reason: 'unknown_with_text_layer' }],
  ])('%j', (input, expected) => {
    const got = decideRoute(input);
    const { escalationMode, ...rest } = expected as typeof expected & { escalationMode?: string };
    expect(got).toMatchObject(rest);
    if ('escalationMode' in expected) expect(got.escalationMode).toBe(escalationMode);
  });
});

describe('quality report', () => {
  it('grades coverage by non-blank characters when no total is known', () => {
    const at19 = qualityReport({ mode: 'native_parse', text: 'x'.repeat(19) });
    expect(at19.metrics.textCoverage).toBeCloseTo(0.57);
    expect(at19.acceptable).toBe(false);
    expect(at19.issues).toEqual(['text_coverage_low']);
    expect(at19.recommended_upgrade).toBe('layout_ocr');
    expect(at19.user_message).toBe('原生解析质量不足，建议升级为版面 OCR。');
    const at20 = qualityReport({ mode: 'native_parse', text: ' x'.repeat(20) });
    expect(at20.metrics.textCoverage).toBe(0.65);
    expect(at20.acceptable).toBe(true);
    expect(at20.user_message).toBe('当前识别质量达标，无需继续升级识别。');
  });

  it('uses the total when given, the text length as is when truncated', () => {
    expect(qualityReport({ mode: 'native_parse', text: 'abcd', totalCharacters: 10 }).metrics.textCoverage).toBe(0.4);
    expect(qualityReport({ mode: 'native_parse', text: 'abcd', totalCharacters: 2 }).metrics.textCoverage).toBe(1);
    expect(qualityReport({ mode: 'native_parse', text: 'abcd', totalCharacters: 8, truncated: true }).metrics.textCoverage).toBe(0.5);
  });

  it.each([
    ['a|b\nc|d\ne|f', 0.95], ['a|b', 0.8], ['姓名：张三\n电话=1', 0.8], ['y'.repeat(100), 0.65], ['short', 0.35],
  ])('table structure of %j is %s', (text, v) => {
    expect(qualityReport({ mode: 'layout_ocr', text, expectsTable: true }).metrics.tableStructureCompleteness).toBe(v);
  });

  it('counts replacement and control characters as garble, but not line breaks and tabs', () => {
    const r = qualityReport({ mode: 'layout_ocr', text: 'ab\uFFFD\u0001\n\t'.repeat(30) });
    expect(r.metrics.garbleRate).toBeCloseTo(2 / 6);
    expect(r.issues).toContain('garble_rate_high');
    expect(qualityReport({ mode: 'layout_ocr', text: '' }).metrics.garbleRate).toBe(1);
  });

  it.each([
    [{ mode: 'vision' as const, text: '' }, undefined, 'vision_is_terminal'],
    [{ mode: 'native_parse' as const, text: 'x'.repeat(200), requiresVisualEvidence: true }, 'vision', 'visual_evidence_required'],
    [{ mode: 'native_parse' as const, text: 'x'.repeat(200), requiresVisualEvidence: true, allowVisionEscalation: false }, undefined, 'vision_escalation_disabled'],
    [{ mode: 'layout_ocr' as const, text: 'x' }, 'vision', 'ocr_quality_insufficient'],
    [{ mode: 'layout_ocr' as const, text: 'x', allowVisionEscalation: false }, undefined, 'vision_escalation_disabled'],
    [{ mode: 'layout_ocr' as const, text: 'x'.repeat(200), engineConfidence: 0.5 }, 'vision', 'ocr_quality_insufficient'],
  ])('escalation %#', (input, upgrade, reason) => {
    const r = qualityReport(input);
    expect(r.recommended_upgrade).toBe(upgrade);
    expect(r.reason).toBe(reason);
  });
});
