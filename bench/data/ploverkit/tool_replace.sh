#!/bin/sh
# Ours: the query and the one batch that find-and-replace sends. The batch in between is what the
# core builds in-process from the hits (a string replacement per hit); it is made once beforehand
# by replace_batch.py, so a Python start-up is not counted here.
set -e
tool=$1 doc=$2 find=$3 batch=$4
"$tool" query "$doc" paragraph --find "$find" --json > /dev/null
"$tool" batch "$doc" --input "$batch" --json > /dev/null
