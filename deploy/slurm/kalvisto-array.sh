#!/bin/bash
# kalvisto-cli as a Slurm array job (docs/scale-out.md): each task of the array optimizes the
# shard of the list that its task id names, out of as many shards as the array has tasks. The
# list (NUL-separated names relative to INPUT), the photos and the output folder lie on a file
# system that every node sees. A task that is run again skips what exists.
#
#   (cd /srv/photos && find . -type f -print0) > /srv/photos.list
#   sbatch deploy/slurm/kalvisto-array.sh
#
# The rows of task N go to kalvisto-<job>_<N>.jsonl, its messages to kalvisto-<job>_<N>.err.
#SBATCH --job-name=kalvisto
#SBATCH --array=0-7
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --output=kalvisto-%A_%a.jsonl
#SBATCH --error=kalvisto-%A_%a.err
set -euo pipefail

KALVISTO_CLI=${KALVISTO_CLI:-kalvisto-cli}
INPUT=${INPUT:-/srv/photos}
LIST=${LIST:-/srv/photos.list}
OUTPUT=${OUTPUT:-/srv/web}

status=0
"$KALVISTO_CLI" --rows jsonl --jobs "${SLURM_CPUS_PER_TASK:-1}" --format jpeg --max 1920x1920 \
    --files-from "$LIST" --null --base "$INPUT" --keep-folders \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" -o "$OUTPUT" || status=$?
# 1: files were skipped or failed, each listed in the rows; the task itself did its work.
[ "$status" -le 1 ]
