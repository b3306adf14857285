#!/bin/bash
# kalvisto-cli over several hosts with GNU parallel (docs/scale-out.md): SHARDS shards, one at a
# time on each host of HOSTS (GNU parallel's --sshlogin list; ":" is this machine), each using
# every core of its host. INPUT, LIST and OUTPUT must have the same paths on every host (a shared
# file system), and kalvisto-cli must be installed on each. The rows of all shards come on
# standard output, a line at a time.
#
#   (cd /srv/photos && find . -type f -print0) > /srv/photos.list
#   HOSTS=alpha,beta,gamma SHARDS=30 deploy/parallel/kalvisto-parallel.sh --format png > rows.jsonl
#
# Further arguments go to every kalvisto-cli (--format png, --max 1920x1920 ...).
set -euo pipefail

HOSTS=${HOSTS:-:}
SHARDS=${SHARDS:-8}
KALVISTO_CLI=${KALVISTO_CLI:-kalvisto-cli}
INPUT=${INPUT:-/srv/photos}
LIST=${LIST:-/srv/photos.list}
OUTPUT=${OUTPUT:-/srv/web}

# The command line that each host's shell runs, every word quoted for it; {} is the shard.
command=$(printf '%q ' "$KALVISTO_CLI" --rows jsonl --files-from "$LIST" --null \
    --base "$INPUT" --keep-folders -o "$OUTPUT" "$@")
# Exit status 1 of a shard (files skipped or failed, listed in its rows) is no failure of the
# run; parallel's own status counts the shards that ended otherwise.
seq 0 $((SHARDS - 1)) |
    parallel --sshlogin "$HOSTS" --jobs 1 --line-buffer --halt never \
        "$command --shard {}/$SHARDS || test \$? -eq 1"
