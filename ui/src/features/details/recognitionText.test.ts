import { describe, expect, it } from 'vitest';
import { cleanRecognitionText, tableToMarkdown } from './recognitionText';

describe('tableToMarkdown', () => {
  it.each([
    [
      'even rows become a table; tags, entities, pipes and breaks are cleaned',
      '<table><tr><th>名称</th><th>金额</th></tr><tr><td><b>A&amp;B</b></td><td>1|2<br>元</td></tr></table>',
      '| 名称 | 金额 |\n| --- | --- |\n| A&B | 1\\|2 元 |',
    ],
    [
      'empty cells are dropped before rows are compared',
      '<table><tr><td>a</td><td></td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>',
      '| a | b |\n| --- | --- |\n| c | d |',
    ],
    [
      'uneven rows become list lines: pairs for even counts, joined cells otherwise',
      '<table><tr><td>甲方</td><td>某公司</td><td>乙方</td><td>某人</td></tr><tr><td>备注</td></tr><tr><td>x</td><td>y</td><td>z</td></tr></table>',
      '- **甲方**: 某公司\n- **乙方**: 某人\n- 备注\n- x  |  y  |  z',
    ],
    ['a table without cells is dropped', '<table><tr><td> </td></tr></table>', ''],
  ])('%s', (_what, html, md) => expect(tableToMarkdown(html)).toBe(md));
});

describe('cleanRecognitionText', () => {
  it.each([
    ['image tags', '前<img src="x.png" alt="a">后 ![图](a.png)', '前后'],
    ['breaks and other tags', '第一行<br/>第二行<span>字</span>', '第一行\n第二行字'],
    ['entities', '&lt;a&gt; &quot;b&quot; &#39;c&#39; d&nbsp;e &amp;', '<a> "b" \'c\' d e &'],
    ['TeX symbols', '$\\pm 5$ \\times \\div \\le \\ge \\ne \\approx \\sum \\Delta \\alpha \\beta \\gamma 30\\degree', '± 5 × ÷ ≤ ≥ ≠ ≈ Σ Δ α β γ 30°'],
    ['doubled braces and unknown commands', '{{x}} \\textbf 粗', '{x}  粗'],
    ['escaped line breaks and long gaps', 'a\\nb\n\n\n\nc', 'a\nb\n\nc'],
    ['trimmed', '  \n 文本 \n ', '文本'],
    ['a decoded "<" in a table cell stays', '<table><tr><td>&lt;b&gt;</td><td>x</td></tr></table>', '| <b> | x |\n| --- | --- |'],
  ])('%s', (_what, raw, clean) => expect(cleanRecognitionText(raw)).toBe(clean));
});
