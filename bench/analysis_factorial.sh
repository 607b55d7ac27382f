#!/bin/sh
# Factorial plans over simulated studies: the type I error of each term
# (200 studies planting nothing on it: the share significant) and the
# coverage of a planted simple effect (200 studies with 30 ms planted: the
# share of 95 % intervals that hold it), for a 2 x 2 design (prime within
# subjects and items, frequency of the target between items) and a 2 x 3 one
# (three frequency bands); then the time of `analyse` on a 100-subject 2 x 2
# study, and the power for a 2 x 2 interaction of 40 ms at 24, 48 subjects.
#
#   sh bench/analysis_factorial.sh [WORDRT_KIT] [JOBS]
#
# 24 subjects, 40 targets over two lists, 20 nonwords; sizes as the plan
# gives them by default. STUDIES=N changes the 200.
set -e
KIT=${1:-build/wordrt-kit}
JOBS=${2:-$(nproc)}
N=${STUDIES:-200}
KIT=$(cd "$(dirname "$KIT")" && pwd)/$(basename "$KIT")
DIR=$(mktemp -d /tmp/wordrt-bench-factorial-XXXXXX)
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"

design() {  # BANDS (2 or 3)
  {
    echo "stimulus,second,answer,condition,tag,list,target,freq"
    k=1
    while [ $k -le 40 ]; do
      band=$(((k - 1) * $1 / 40))
      if [ "$1" = 2 ]; then set -- "$1" low high; else set -- "$1" low mid high; fi
      eval f=\${$((band + 2))}
      r=$((1 + 2 * band)); u=$((2 + 2 * band))
      if [ $((k % 2)) = 1 ]; then a=1; b=2; else a=2; b=1; fi
      echo "p${k}a,t$k,1,$r,$((2 * k)),$a,t$k,$f"
      echo "p${k}b,t$k,1,$u,$((2 * k + 1)),$b,t$k,$f"
      k=$((k + 1))
      set -- "$1"
    done
    k=1
    while [ $k -le 20 ]; do echo "x$k,n$k,0,9,$((200 + k)),,n$k,"; k=$((k + 1)); done
  } >items.csv
  if [ "$1" = 2 ]; then rel="[1, 3]"; unr="[2, 4]"; else rel="[1, 3, 5]"; unr="[2, 4, 6]"; fi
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
model = "lmer-log"
accuracy = false
subjects = 24
[analysis.factors]
prime = {related = $rel, unrelated = $unr}
frequency = "item column freq"
[[analysis.effects]]
name = "prime"
term = "prime"
[[analysis.effects]]
name = "frequency"
term = "frequency"
[[analysis.effects]]
name = "interaction"
term = "prime:frequency"
[[analysis.effects]]
name = "priming at low"
term = "prime at frequency = low"
TOML
}

for bands in 2 3; do
  design $bands
  for term in prime frequency interaction "priming at low"; do
    echo "== 2 x $bands, type I error of '$term' ($N studies of 24 subjects, nothing planted on it)"
    "$KIT" power . --term "$term" --effect 0 --subjects 24 --simulations "$N" --jobs "$JOBS" 2>/dev/null | tail -4 | head -2
  done
  echo "== 2 x $bands, coverage of 'priming at low' (30 ms planted, $N studies)"
  "$KIT" power . --term "priming at low" --effect 30 --subjects 24 --simulations "$N" --jobs "$JOBS" 2>/dev/null | tail -4 | head -2
done

design 2
echo "== 2 x 2, power for the interaction of 40 ms ($N studies each of 24 and 48 subjects)"
start=$(date +%s)
"$KIT" power . --term interaction --effect 40 --subjects 24,48 --simulations "$N" --jobs "$JOBS" 2>/dev/null | tail -5
echo "$(($(date +%s) - start)) s"

echo "== time: analyse, a 100-subject 2 x 2 study (with the accuracy model)"
sed -i 's/^accuracy = false/accuracy = true/; s/^subjects = 24/subjects = 100/' study.toml
mkdir -p analysis
"$KIT" power . --effect 30 --subjects 100 --write-table analysis/bench-trials.csv >/dev/null
start=$(date +%s)
"$KIT" analyse . | tail -3
echo "$(($(date +%s) - start)) s"
