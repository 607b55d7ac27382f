#!/bin/sh
# Stations killed at many points in time, and a real full disk: the sweep too
# long for the tests (which kill at each git step instead).
#
#   sh bench/stations_faults.sh [WORDRT_KIT] [POINTS]
#
# Two stations (room1, room2) of one study, clones of a local bare store;
# their wordrt is a stand-in that takes 0.3 s and writes a results file of
# six correct trials. A fault-free session and sync are timed, then room1 is
# killed with SIGKILL at POINTS (30) delays spread evenly over each: at odd
# points the kit alone (what it started goes on), at even ones its whole
# process group. Before each killed sync, room2 has sent a session and room1
# has one waiting (run while the store was away), so that sync has all of its
# steps to do. After each kill:
#   - status in room1 is compared with the disk: a subject whose results
#     file exists must be "complete 6", one without must be "not yet" (and is
#     run again);
#   - sync is rerun until it exits 0 (the count of reruns is kept);
#   - every results file in room1 must be in the store byte for byte, with
#     its line in the store's run log, and status in a fresh clone of the
#     store must show every subject complete and nothing missing or changed.
# Then, when the kernel gives an unprivileged user a mount namespace, a full
# disk at the commit: room3 on a 16 MB tmpfs whose stand-in wordrt fills it
# after the results file; the session's commit fails, then, with room again,
# one sync commits and sends the files.
set -u
KIT=${1:-build/wordrt-kit}
POINTS=${2:-30}
KIT=$(cd "$(dirname "$KIT")" && pwd)/$(basename "$KIT")
DIR=$(mktemp -d /tmp/wordrt-bench-stations-XXXXXX)
[ -n "${KEEP:-}" ] && echo "kept: $DIR" || trap 'rm -rf "$DIR"' EXIT
cd "$DIR"
: > gitconfig
export GIT_CONFIG_GLOBAL=$DIR/gitconfig

cat > fake-wordrt <<'EOF'
#!/bin/sh
while [ $# -gt 0 ]; do case $1 in -name) n=$2; shift;; -subject) s=$2; shift;;
  -input) m=$(basename "$2" .dat).manifest.csv; shift;; esac; shift; done
sleep "${FAKE_WORDRT_SLEEP:-0.3}"
awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }
  { printf "%d\r\n 481.5\r\n1\r\n%d\r\n%d\r\n%d\r\n \r\n", NR - 1, $c["answer"], $c["condition"], $c["tag"] }' \
  "$m" > "$(printf %.5s "$n")dat.s$(printf %.2s "$s")"
[ -n "${FILL_DISK:-}" ] && dd if=/dev/zero of="$FILL_DISK" bs=64k 2>/dev/null
exit 0
EOF
chmod +x fake-wordrt

"$KIT" init lab >/dev/null
sed -i 's/^options = .*/options = ["-iti", "0", "-delay", "0", "-nodots"]/; s/ids = \["01-40"\]/ids = ["01-99"]/; s/subjects = 40/subjects = 99/' lab/study.toml
git -C lab -c user.name=lab -c user.email=lab@x commit -qam "The study as run"
git clone -q --bare lab store.git
for room in room1 room2; do
  "$KIT" station add store.git $room --name $room --wordrt "$DIR/fake-wordrt" >/dev/null
done

now() { date +%s%N; }
next=1
subject() { s=$(printf %02d $next); next=$((next + 1)); }  # the next subject, in s
lost=0 lies=0 reruns=0 extra=0 early=0 checked=0

# status's word for subject s in room1.
state() { "$KIT" status room1 2>/dev/null | awk -v s="$1" '$1 "" == s "" && $2 != "complete," { print $2, $3 }'; }

check() {  # after a kill of room1 running subject $1 (or a sync: $1 empty)
  sleep 0.5  # what the kit started and outlived it ends
  for s in $ran $1; do
    f=$(find room1/results -name "*dat.s$s" 2>/dev/null | head -1)
    st=$(state "$s")
    if [ -n "$f" ]; then
      [ "$st" = "complete 6" ] || { lies=$((lies + 1)); echo "status lies: $s is '$st' with $f on disk"; }
      case " $ran " in *" $s "*) ;; *) ran="$ran $s";; esac
    elif [ "$s" = "$1" ]; then
      [ "$st" = "not yet" ] || { lies=$((lies + 1)); echo "status lies: $s is '$st' with no results file"; }
      early=$((early + 1))
      "$KIT" session room1 "$s" --yes >/dev/null 2>&1
      ran="$ran $s"
    else
      lost=$((lost + 1)); echo "lost: the results file of $s"
    fi
  done
  k=0
  until "$KIT" sync room1 >/dev/null 2>&1; do
    k=$((k + 1)); [ $k -ge 5 ] && { echo "sync does not finish"; break; }
  done
  reruns=$((reruns + 1)); extra=$((extra + k))
  git -C store.git show HEAD:runlogs/room1.csv > storelog 2>/dev/null
  for s in $ran; do
    f=$(cd room1 && find results -name "*dat.s$s" | head -1)
    if ! git -C store.git cat-file blob "HEAD:$f" 2>/dev/null | cmp -s - "room1/$f" || ! grep -q ",$f," storelog; then
      lost=$((lost + 1)); echo "lost: $f not in the store as on disk"
    fi
  done
  rm -rf fresh && git clone -q store.git fresh
  out=$("$KIT" status fresh 2>&1)
  want=$(echo $ran $room2ran | wc -w)
  echo "$out" | grep -q "^$want complete, 0 stopped" || { lies=$((lies + 1)); echo "store status, $want expected:"; echo "$out" | grep -v "not yet    -  *$"; }
  echo "$out" | grep -q -e MISSING -e CHANGED -e UNLOGGED && { lies=$((lies + 1)); echo "store status flags a file"; }
  checked=$((checked + 1))
}

ran="" room2ran=""
# A fault-free session and sync, timed.
subject; t0=$(now); "$KIT" session room1 "$s" --yes >/dev/null 2>&1; t1=$(now); ran="$s"
session_ns=$((t1 - t0))
subject; "$KIT" session room2 "$s" --yes >/dev/null 2>&1; "$KIT" sync room2 >/dev/null 2>&1; room2ran="$s"
mv store.git store.away; subject; "$KIT" session room1 "$s" --yes >/dev/null 2>&1; ran="$ran $s"; mv store.away store.git
t0=$(now); "$KIT" sync room1 >/dev/null 2>&1; t1=$(now)
sync_ns=$((t1 - t0))
echo "fault-free session $((session_ns / 1000000)) ms (wordrt's stand-in 300 ms), sync $((sync_ns / 1000000)) ms"

kill_at() {  # $1 delay in ns, $2 1: the kit alone, 0: its process group; then the command
  ns=$1 alone=$2; shift 2
  setsid "$@" >/dev/null 2>&1 </dev/null &
  pid=$!
  sleep "$(awk -v n="$ns" 'BEGIN { printf "%.3f", n / 1e9 }')"
  if [ "$alone" = 1 ]; then kill -9 "$pid" 2>/dev/null; else kill -9 -- "-$pid" 2>/dev/null; fi
  wait "$pid" 2>/dev/null
}

for i in $(seq 1 "$POINTS"); do
  subject
  kill_at $((session_ns * i / POINTS)) $((i % 2)) "$KIT" session room1 "$s" --yes
  check "$s"
done
session_lost=$lost session_lies=$lies session_extra=$extra session_early=$early
echo "session: $POINTS kills; results files lost $lost; status wrong $lies; killed before wordrt ran $early (run again); sync reruns beyond the first $extra"

lost=0 lies=0 extra=0
for i in $(seq 1 "$POINTS"); do
  subject; "$KIT" session room2 "$s" --yes >/dev/null 2>&1; "$KIT" sync room2 >/dev/null 2>&1
  room2ran="$room2ran $s"
  mv store.git store.away; subject; "$KIT" session room1 "$s" --yes >/dev/null 2>&1; ran="$ran $s"
  mv store.away store.git
  kill_at $((sync_ns * i / POINTS)) $((i % 2)) "$KIT" sync room1
  check ""
done
echo "sync: $POINTS kills; results files lost $lost; status wrong $lies; sync reruns beyond the first $extra"
echo "subjects in the store at the end: $(echo $ran $room2ran | wc -w)"

# A full disk at the commit, on a real file system.
if unshare -rm true 2>/dev/null; then
  mkdir disk
  unshare -rm sh -c '
    mount -t tmpfs -o size=16m none disk || exit 3
    "$1" station add store.git disk/room3 --name room3 --wordrt "$2/fake-wordrt" >/dev/null || exit 4
    s=$3
    FILL_DISK="$2/disk/filler" "$1" session disk/room3 "$s" --yes > full.out 2>&1
    echo "session on a full disk: exit $?: $(grep -e "not committed" full.out)"
    test -s disk/room3/results/room3/*dat.s$s && echo "its results file is on disk"
    rm disk/filler
    "$1" sync disk/room3 > sync.out 2>&1; echo "sync with room again: exit $?: $(tr "\n" " " < sync.out)"
    git -C store.git cat-file -e "HEAD:$(cd disk/room3 && ls results/room3/*dat.s$s)" && echo "the store has it"
  ' sh "$KIT" "$DIR" "$(printf %02d $next)"
else
  echo "full disk: no mount namespace for this user here; the tests fail git's commit instead"
fi
