#!/bin/sh
# Ours: the query and the one batch that find-and-replace sends (the core's own step in between
# is a few string operations per hit, done here with python's json only to build the batch).
set -e
tool=$1 doc=$2 find=$3 replace=$4
"$tool" query "$doc" paragraph --find "$find" --json > "$doc.hits.json"
/usr/bin/python3 -c '
import json, sys
hits = json.load(open(sys.argv[1]))["data"]["results"]
print(json.dumps([{"command": "set", "path": h["path"], "props": {"text": h["text"].replace(sys.argv[2], sys.argv[3]), "value": h["text"].replace(sys.argv[2], sys.argv[3])}} for h in hits]))
' "$doc.hits.json" "$find" "$replace" > "$doc.batch.json"
"$tool" batch "$doc" --input "$doc.batch.json" --json > /dev/null
