#!/usr/bin/env bash
# examples/slurm/render_array.sh on a one-node Slurm cluster of this machine:
# a 40-frame sequence as 4 array tasks of 10 frames, one task pre-empted by
# the scheduler mid-chunk (SIGTERM on requeue) and run again. At the end
# every frame is present and bit-identical to one local run of the whole
# range, and no temporary file is left. Exits 77 (skipped, and says so)
# when the cluster cannot start here; always stops the cluster it started.
#   scripts/slurm_test.sh [BUILD_DIR]     (default: build/)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
SKIPPED=77
LIMIT_SECONDS=240 # the whole array's run, requeue included

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ferrowisp-slurm.XXXXXX")
chmod 0755 "$WORK" # munged, as its own user, reaches its folder through it
cleanup() {
  "$ROOT/scripts/slurm.sh" stop "$WORK/cluster" || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "slurm test: FAILED: $*" >&2
  for log in "$WORK"/logs/*.log; do
    [ -e "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

if ! timeout 300 "$ROOT/scripts/slurm.sh" start "$WORK/cluster"; then
  echo "slurm test: SKIPPED: a one-node Slurm cluster could not start on this machine" >&2
  tail -n 5 "$WORK"/cluster/*.log "$WORK"/cluster/munge/*.log 2>/dev/null >&2 || true
  exit "$SKIPPED"
fi
export SLURM_CONF="$WORK/cluster/slurm.conf"

# 1280x720: ten frames take about a second on one thread, long enough to
# pre-empt a chunk after its first frame and before its last.
mkdir -p "$WORK/logs" "$WORK/plates"
"$BUILD/bin/ferrowisp_make_sequence" "$WORK/plates/p.%04d.exr" 1 40 1280 720 >/dev/null
controls=(--point-a 64,324 --point-b 1216,439 --thickness 4)
"$BUILD/bin/ferrowisp" render "$WORK/plates/p.%04d.exr" "$WORK/ref/o.%04d.exr" --frames 1-40 \
  --create-dir --quiet "${controls[@]}"

job=$(sbatch --parsable --array=0-3 --cpus-per-task=1 --mem=1G --time=10 \
  --output="$WORK/logs/%a.log" --chdir="$WORK" \
  --export="ALL,FERROWISP=$BUILD/bin/ferrowisp,IN=$WORK/plates/p.%04d.exr,OUT=$WORK/out/o.%04d.exr,FIRST=1,LAST=40,CHUNK=10" \
  "$ROOT/examples/slurm/render_array.sh" "${controls[@]}")
job=${job%%;*}
echo "slurm test: array job $job submitted: 4 tasks of 10 frames"

# Task 1 (frames 11-20) is pre-empted once its first frame is written.
deadline=$((SECONDS + LIMIT_SECONDS))
until [ -e "$WORK/out/o.0011.exr" ]; do
  ((SECONDS < deadline)) || fail "task 1 wrote no frame within $LIMIT_SECONDS s"
  sleep 0.02
done
scontrol requeue "${job}_1" || fail "scontrol requeue refused task 1"
# A requeued job waits two minutes before it is eligible again; not here.
until squeue -h -j "${job}_1" -t PENDING -o %i | grep -q .; do
  ((SECONDS < deadline)) || fail "task 1 was not requeued"
  sleep 0.1
done
scontrol update jobid="${job}_1" StartTime=now || fail "task 1 could not be released"

until [ -z "$(squeue -h -j "$job" -o %i)" ]; do
  ((SECONDS < deadline)) || {
    scancel "$job" || true
    fail "the array did not finish within $LIMIT_SECONDS s"
  }
  sleep 0.2
done

for task in 0 1 2 3; do
  info=$(scontrol -o show job "${job}_${task}")
  [[ $info == *"JobState=COMPLETED"* && $info == *"ExitCode=0:0"* ]] ||
    fail "task $task did not complete: $info"
  restarts=$(sed -n 's/.* Restarts=\([0-9]*\).*/\1/p' <<<"$info")
  if [ "$task" = 1 ]; then
    [ "$restarts" = 1 ] || fail "task 1 ran $((restarts + 1)) times, not twice"
  else
    [ "$restarts" = 0 ] || fail "task $task was restarted"
  fi
done

# The pre-emption came mid-chunk: the first attempt wrote some frames of 10
# and was interrupted by SIGTERM; the second kept them and rendered the rest.
log=$WORK/logs/1.log
first_run=$(sed -n '/attempt 1,/,/attempt 2,/p' "$log")
second_run=$(sed -n '/attempt 2,/,$p' "$log")
written=$(grep -c '"event":"frame"' <<<"$first_run" || true)
((written >= 1 && written < 10)) || fail "the first attempt wrote $written frames, not part of its chunk"
grep -q '"event":"interrupted","signal":15' <<<"$first_run" || fail "task 1 was not ended by SIGTERM"
grep -q 'already written, not rendered again' <<<"$second_run" || fail "the second attempt did not resume"
again=$(grep -c '"event":"frame"' <<<"$second_run" || true)
((written + again >= 10)) || fail "frames 11-20: $written + $again written"

for f in $(seq -f %04g 1 40); do
  [ -e "$WORK/out/o.$f.exr" ] || fail "frame $f is missing"
  cmp -s "$WORK/ref/o.$f.exr" "$WORK/out/o.$f.exr" || fail "frame $f differs from the local run"
done
left=$(find "$WORK/out" -name '.*' -print)
[ -z "$left" ] || fail "temporary files left: $left"
echo "slurm test: passed: 40 frames bit-identical to the local run; task 1 pre-empted after $written frames and resumed; no temporary file left"
