#!/usr/bin/python3
"""The batch find-and-replace sends for the hits of a query reply (stdin): one set per hit."""
import json, sys

find, replace = sys.argv[1], sys.argv[2]
hits = json.load(sys.stdin)["data"]["results"]
print(json.dumps([{"command": "set", "path": h["path"],
                   "props": {"text": h["text"].replace(find, replace),
                             "value": h["text"].replace(find, replace)}} for h in hits],
                 separators=(",", ":"), ensure_ascii=False))
