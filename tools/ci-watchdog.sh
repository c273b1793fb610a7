#!/usr/bin/env bash
# usage: bash tools/ci-watchdog.sh FOLDER [RUN]
# Ends what a CI run (.ci/run) started and removes what it made: once the process RUN is gone (ended in
# any way, reaped or not; at once when no RUN is given), stops with SIGKILL each process group whose
# leader a file FOLDER/*.group names (the builds, the phase running then) and removes FOLDER, the run's
# temporary folder, where its tests wrote. The run's exit trap calls it without RUN. A run killed
# outright runs no exit trap: the run also starts it with RUN, in a process group of its own, which a
# kill of the run's group does not reach. Runs under CI's own shell options.
set -euo pipefail
folder=$1
run=${2-}

# Whether the process is there and not a zombie: a process killed outright stays one until its parent
# reaps it, which may be never where the parent was killed too. Read with `read`: under set -e, bash
# leaves the whole script at `stat=$(<FILE) || ...` once FILE is gone, whatever follows the `||`.
running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

stop() {
    local file group
    for file in "$folder"/*.group; do
        if read -r group 2>/dev/null <"$file" && [[ "$group" =~ ^[1-9][0-9]*$ ]]; then
            kill -KILL -- -"$group" 2>/dev/null || true
        fi
    done
    rm -rf "$folder"
}

if [ -n "$run" ]; then
    while running "$run"; do sleep 1; done
fi
stop
# A process killed in the middle of a write finishes that write: what it made there goes too.
sleep 0.5
rm -rf "$folder"
