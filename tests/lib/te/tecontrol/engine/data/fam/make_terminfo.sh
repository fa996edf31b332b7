#!/bin/sh
# Records the sequences that terminfo (ncurses-term) gives for the terminals of the Wyse, ADM/TVI,
# PCTERM and IBM families, as an independent check of the interpreters. One line a sequence:
#   <terminal> <capability> <parameters or -> <bytes in hex>
# Run from this folder: ./make_terminfo.sh > terminfo.txt
set -e
emit() {
  term=$1; cap=$2; shift 2
  hex=$(tput -T "$term" "$cap" "$@" | od -An -v -tx1 | tr -d ' \n')
  params=$(echo "$@" | tr ' ' ',')
  echo "$term $cap ${params:--} $hex"
}
for term in wy60 wy60-25 wy50 tvi925 tvi950 tvi912 adm1 adm3a ibm3151 ibm3101; do
  emit "$term" cup 5 10
  emit "$term" cup 23 79
  emit "$term" cup 0 0
  emit "$term" cup 7 0
  for cap in clear home cuu1 cud1 cuf1 cub1 el ed il1 dl1 ich1 dch1 ri smso rmso smir rmir cbt; do
    if tput -T "$term" "$cap" >/dev/null 2>&1; then emit "$term" "$cap"; fi
  done
done
