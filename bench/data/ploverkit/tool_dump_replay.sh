#!/bin/sh
# The office tool's dump of a document replayed on a new one: tool source copy batch-file.
set -e
"$1" dump "$2" / --out "$4" --json > /dev/null
rm -f "$3"
"$1" create "$3" > /dev/null
"$1" batch "$3" --input "$4" --json > /dev/null
