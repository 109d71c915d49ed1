#!/usr/bin/python3
"""Reference: openpyxl loads the workbook, sets the cells of a batch file and saves it."""
import json, sys
import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
for c in json.load(open(sys.argv[2])):
    sheet, ref = c["path"].strip("/").split("/")
    wb[sheet][ref].value = c["props"]["value"]
wb.save(sys.argv[1])
