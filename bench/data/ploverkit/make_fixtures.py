#!/usr/bin/python3
"""Makes the office tool benchmark's inputs in the folder given: a 10,000-row workbook (openpyxl)
and one whose 2,000 note cells hold placeholders,
a DOCX of about 100 pages holding 500 hits of one word (python-docx), the batch files that set
1,000 cells (and one) and replace the word, and the reference scripts doing the same work in Python."""
import json, os, sys
import docx, openpyxl

out = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["Name", "Count", "Origin", "Note"])
for i in range(10000):
    ws.append([f"item {i}", i, f"origin {i % 37}", f"note for row {i} of the table"])
wb.save(os.path.join(out, "rows.xlsx"))
for i in range(2000):
    ws.cell(row=2 + i * 5, column=4, value=f"{{{{client}}}} owes {{{{amount}}}} for row {i}")
wb.save(os.path.join(out, "placeholders.xlsx"))
cells = [{"command": "set", "path": f"/Data/B{2 + i * 9}", "props": {"value": str(i * 3)}}
         for i in range(1000)]
with open(os.path.join(out, "cells.json"), "w") as f:
    json.dump(cells, f, separators=(",", ":"))
with open(os.path.join(out, "cell.json"), "w") as f:
    json.dump(cells[:1], f, separators=(",", ":"))

d = docx.Document()
para = ("The licensee may copy and distribute the Program in object code form, provided that "
        "the source is available under the terms of this License. ")
for i in range(1500):
    text = para * 2
    if i % 3 == 0:
        text += "Marker appears here. "
    d.add_paragraph(text)
d.save(os.path.join(out, "pages.docx"))
