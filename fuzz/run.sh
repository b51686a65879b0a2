#!/bin/sh
# Runs one fuzz target: run.sh [--fresh] FUZZER SEEDS WORKDIR SECONDS [OPTIONS...]
# The inputs it finds and anything it trips over stay in WORKDIR, never in
# the seeds; --fresh starts from the seeds alone. The last line says how much
# of the code the run reached.
set -u
if [ "$1" = --fresh ]; then
  rm -rf "$4"
  shift
fi
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
name=$(basename "$fuzzer")
mkdir -p "$work/corpus"
cp -r "$seeds"/. "$work/corpus/"
log="$work/fuzz.log"
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$work/" "$@" \
  "$work/corpus" >"$log" 2>&1
status=$?
# libFuzzer's last status line: cov is the edges reached, ft the features.
last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED|NEW|REDUCE|pulse)' "$log" | tail -n 1)
edges=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
features=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
if [ $status -ne 0 ]; then
  tail -n 60 "$log"
  echo "$name: FAILED (exit $status) after ${runs:-?} runs; the input is in $work/"
  exit $status
fi
echo "$name: ${edges:-?} edges, ${features:-?} features after $seconds s, ${runs:-?} runs, $(ls "$work/corpus" | wc -l) inputs"
