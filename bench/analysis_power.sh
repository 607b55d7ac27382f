#!/bin/sh
# The analysis benchmark: coverage and type I error of the generated models
# over simulated studies, and the time of `power` and `analyse`.
#
#   sh bench/analysis_power.sh [WORDRT_KIT] [JOBS]
#
# A priming design of 40 targets in two conditions over two lists, and 40
# nonwords; 24 subjects; sizes as the plan gives them by default (ex-Gaussian
# mu 500, sigma 50, tau 150 ms; SD of subjects 50, of items 30, of their
# effects 10 and 10 ms). For lmer-log and glmer-gamma-identity: 200 studies
# with a 30 ms effect (coverage: the share of 95 % intervals that hold 30 ms)
# and 200 with none (type I error: the share significant). Then `power` for
# 200 studies x 24, 48 and 72 subjects, `power` for 200 studies of 24 beside
# a plain R loop that simulates and fits the same model on every core
# (bench/power_peer.R), and `analyse` on a 100-subject study.
# MODELS="lmer-log" chooses the models; NO_TIMES=1 leaves out the times.
set -e
KIT=${1:-build/wordrt-kit}
JOBS=${2:-$(nproc)}
KIT=$(cd "$(dirname "$KIT")" && pwd)/$(basename "$KIT")
PEER=$(cd "$(dirname "$0")" && pwd)/power_peer.R
DIR=$(mktemp -d /tmp/wordrt-bench-analysis-XXXXXX)
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"

{
  echo "stimulus,second,answer,condition,tag,list,target"
  k=1
  while [ $k -le 40 ]; do
    if [ $((k % 2)) = 1 ]; then a=1; b=2; else a=2; b=1; fi
    echo "p${k}a,t$k,1,1,$((2 * k)),$a,t$k"
    echo "p${k}b,t$k,1,2,$((2 * k + 1)),$b,t$k"
    k=$((k + 1))
  done
  k=1
  while [ $k -le 40 ]; do
    echo "x$k,n$k,0,3,$((200 + k)),,n$k"
    k=$((k + 1))
  done
} >items.csv

study() {  # MODEL
  cat >study.toml <<TOML
[study]
name = "bench"
items = "items.csv"
[run]
options = ["-prime", "50"]
[lists]
seed = 20261225
lists = 2
[subjects]
ids = ["01-99", "a1"]
[analysis]
item = "target"
trim = ["abs:200:2500"]
min_subject_accuracy = 0.8
model = "$1"
accuracy = false
subjects = 24
stopping = "24 subjects"
[analysis.conditions]
1 = "related"
2 = "unrelated"
[[analysis.effects]]
name = "priming"
compare = "unrelated"
against = "related"
only = "answer=1"
TOML
}

for model in ${MODELS:-lmer-log glmer-gamma-identity}; do
  study $model
  for effect in 30 0; do
    echo "== $model, effect $effect ms, 200 studies of 24 subjects"
    "$KIT" power . --effect $effect --subjects 24 --simulations 200 --jobs "$JOBS" 2>/dev/null | tail -4
  done
done

[ -n "$NO_TIMES" ] && exit 0
study lmer-log
echo "== time: power, 200 studies x 24, 48, 72 subjects (lmer-log)"
start=$(date +%s)
"$KIT" power . --effect 30 --subjects 24,48,72 --simulations 200 --jobs "$JOBS" 2>/dev/null | tail -6
echo "$(($(date +%s) - start)) s"

echo "== time: power, 200 studies of 24 subjects (lmer-log), beside a plain R loop on $JOBS cores"
start=$(date +%s.%N)
"$KIT" power . --effect 30 --subjects 24 --simulations 200 --jobs "$JOBS" 2>/dev/null | tail -4 | head -2
echo "power: $(echo "$(date +%s.%N) - $start" | bc) s"
Rscript "$PEER" 200 24 30 "$JOBS"

echo "== time: analyse, a 100-subject study (lmer-log and the accuracy model)"
sed -i 's/^accuracy = false/accuracy = true/; s/^subjects = 24/subjects = 100/' study.toml

"$KIT" power . --effect 30 --subjects 100 --write-table analysis/bench-trials.csv
start=$(date +%s)
"$KIT" analyse .
echo "$(($(date +%s) - start)) s"
