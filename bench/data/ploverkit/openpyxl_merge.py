#!/usr/bin/python3
"""Reference: openpyxl loads the workbook, fills the "{{key}}" placeholders of every text cell
from a JSON object and saves it."""
import json, re, sys
import openpyxl

values = json.loads(sys.argv[2])
pattern = re.compile(r"\{\{\s*([^{}]+?)\s*\}\}")
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if isinstance(c.value, str) and "{{" in c.value:
                c.value = pattern.sub(lambda m: values.get(m.group(1), m.group(0)), c.value)
wb.save(sys.argv[1])
