#!/usr/bin/python3
"""Reference: python-docx rebuilds a document's paragraphs, runs (bold, italic, underline, colour,
size, font) and tables on a new document, as a dump replayed by the office tool does."""
import sys
import docx


def copy_runs(source, target):
    for r in source.runs:
        n = target.add_run(r.text)
        n.bold, n.italic, n.underline = r.bold, r.italic, r.underline
        if r.font.size:
            n.font.size = r.font.size
        if r.font.name:
            n.font.name = r.font.name
        if r.font.color is not None and r.font.color.type is not None:
            n.font.color.rgb = r.font.color.rgb


src = docx.Document(sys.argv[1])
out = docx.Document()
for p in src.paragraphs:
    q = out.add_paragraph()
    q.alignment = p.alignment
    copy_runs(p, q)
for t in src.tables:
    rows, cols = len(t.rows), max(len(r.cells) for r in t.rows)
    n = out.add_table(rows=rows, cols=cols)
    for i, row in enumerate(t.rows):
        for j, cell in enumerate(row.cells):
            copy_runs(cell.paragraphs[0], n.cell(i, j).paragraphs[0])
out.save(sys.argv[2])
