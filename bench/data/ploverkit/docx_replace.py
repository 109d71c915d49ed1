#!/usr/bin/python3
"""Reference: python-docx finds the paragraphs holding a word and sets their text replaced."""
import sys
import docx

d = docx.Document(sys.argv[1])
find, replace = sys.argv[2], sys.argv[3]
for p in d.paragraphs:
    if find.lower() in p.text.lower():
        p.text = p.text.replace(find, replace)
d.save(sys.argv[1])
