#!/usr/bin/env bash
# A shot rendered as a Slurm array job: one task a chunk of --frames, each
# resumable, with ferrowisp's exit status turned into what Slurm should do.
#
#   sbatch --array=0-9 \
#     --export=ALL,IN=/shows/s42/plate.%04d.exr,OUT=/shows/s42/fix/fix.%04d.exr,FIRST=1001,LAST=1100,CHUNK=10 \
#     examples/slurm/render_array.sh --keys /shows/s42/keys.csv
#
# IN, OUT, FIRST, LAST and CHUNK say what to render (task N renders frames
# FIRST + N*CHUNK to the chunk's last, LAST at most); the script's own
# arguments go to `ferrowisp render` as they are. FERROWISP names the
# program (default: ferrowisp on PATH), MAX_REQUEUES how often a task puts
# itself back in the queue (default 3).
#
#SBATCH --job-name=ferrowisp
#SBATCH --cpus-per-task=4
#SBATCH --mem=2G
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=ferrowisp.%A_%a.log
set -uo pipefail

: "${IN:?IN: the input sequence, such as plate.%04d.exr}"
: "${OUT:?OUT: the output sequence, such as fix.%04d.exr}"
: "${FIRST:?FIRST: the shot's first frame}" "${LAST:?LAST: the shot's last frame}"
CHUNK=${CHUNK:-10}
FERROWISP=${FERROWISP:-ferrowisp}
MAX_REQUEUES=${MAX_REQUEUES:-3}
task=${SLURM_ARRAY_TASK_ID:-0}
first=$((FIRST + task * CHUNK))
last=$((first + CHUNK - 1 < LAST ? first + CHUNK - 1 : LAST))
if ((first > LAST)); then
  echo "task $task: no frames (the shot ends at $LAST)"
  exit 0
fi

# The slot: its cores, and its memory less about 256 MB for the program.
threads=${SLURM_CPUS_PER_TASK:-1}
memory=()
if [ -n "${SLURM_MEM_PER_NODE:-}" ]; then
  job_mb=$SLURM_MEM_PER_NODE
elif [ -n "${SLURM_MEM_PER_CPU:-}" ]; then
  job_mb=$((SLURM_MEM_PER_CPU * threads))
fi
if [ -n "${job_mb:-}" ] && ((job_mb > 512)); then memory=(--memory "$((job_mb - 256))M"); fi

echo "task $task: frames $first-$last, attempt $((${SLURM_RESTART_COUNT:-0} + 1)), on $(hostname -s)"
# In the background, so a signal to this script reaches the render, which
# finishes or abandons the frames under way and removes its temporary files.
"$FERROWISP" render "$IN" "$OUT" --frames "$first-$last" -j "$threads" "${memory[@]}" \
  --skip-existing --create-dir --log-format json "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done

requeue() {
  if ((${SLURM_RESTART_COUNT:-0} >= MAX_REQUEUES)); then
    echo "task $task: $1; requeued $MAX_REQUEUES times already: failing"
    exit "$status"
  fi
  echo "task $task: $1: requeued, to resume with --skip-existing"
  # When the scheduler itself pre-empted the task it is requeued already.
  scontrol requeue "${SLURM_JOB_ID:?}" 2>/dev/null || true
  exit "$status"
}

case $status in
  0) echo "task $task: done" ;;
  4) requeue "an output could not be written (exit 4: a full disk, a permission)" ;;
  2 | 3)
    # Bad input or a bad job: rerunning cannot help. The log's error line
    # names the file; the frames before it are written and kept.
    echo "task $task: failed (exit $status: $([ "$status" = 2 ] && echo "the command line" || echo "an input file")); not requeued"
    exit "$status"
    ;;
  5)
    echo "task $task: the module is missing or broken on $(hostname -s) (exit 5): not requeued here"
    exit "$status"
    ;;
  *)
    if ((status > 128)); then requeue "interrupted by signal $((status - 128))"; fi
    echo "task $task: failed (exit $status)"
    exit "$status"
    ;;
esac
