#!/usr/bin/env bash
# usage: bash tools/ci-watchdog.sh FOLDER [RUN]
# Ends what a CI run (.ci/run) started and removes what it made: once the process RUN is gone (ended in
# any way, reaped or not; at once when no RUN is given), stops with SIGKILL each process group whose
# leader a file FOLDER/*.group names (the builds, the phase running then) and every process whose
# environment holds VEXAK_CI_RUN=FOLDER (what left those groups), and removes FOLDER, the run's
# temporary folder, where its tests wrote. The run's exit trap calls it without RUN. A run killed
# outright runs no exit trap: the run also starts it with RUN, in a process group of its own, which a
# kill of the run's group does not reach. Runs under CI's own shell options.
set -euo pipefail
folder=$1
run=${2-}

# Whether the process is there and not a zombie: a process killed outright stays one until its parent
# reaps it, which may be never where the parent was killed too. Read with `read`: under set -e, bash
# leaves the whole script at `stat=$(<FILE) || ...` once FILE is gone, whatever follows the `||`.
# The process is known by its number and its start time (in clock ticks since boot), so that another
# process that takes the number once the run is gone is not taken for it.
running() {
    local stat fields
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    read -ra fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] && [ "${fields[19]}" = "$2" ]
}
started() {
    local stat fields
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    read -ra fields <<<"${stat##*) }"
    echo "${fields[19]}"
}

# The processes of the run by their environment: the build tool runs each command in a process group
# of its own (which a stop of the phase's group does not reach), and a test may start one too. The run
# exports VEXAK_CI_RUN=FOLDER before it starts anything of its own; the watchdog runs without it.
# A run started inside this one (a test of CI itself) marks its own with its folder, which lies inside
# this one's: those go too, whose own watchdog finds its group files gone with this folder.
marked() {
    { grep -lzxF -- "VEXAK_CI_RUN=$folder" /proc/[0-9]*/environ
      grep -lzF -- "VEXAK_CI_RUN=$folder/" /proc/[0-9]*/environ; } 2>/dev/null |
        sed 's,^/proc/,,; s,/environ$,,' | sort -u || true
}

stop() {
    local file group pids
    # Until a pass finds nothing: a process found may have started another meanwhile.
    for _ in $(seq 1 50); do
        for file in "$folder"/*.group; do
            if read -r group 2>/dev/null <"$file" && [[ "$group" =~ ^[1-9][0-9]*$ ]]; then
                kill -KILL -- -"$group" 2>/dev/null || true
            fi
        done
        pids=$(marked)
        [ -n "$pids" ] || break
        # shellcheck disable=SC2086
        kill -KILL $pids 2>/dev/null || true
        sleep 0.1
    done
    # A failed removal (a process still writing there) must not end the watchdog before its next try.
    rm -rf "$folder" 2>/dev/null || true
}

if [ -n "$run" ] && since=$(started "$run"); then
    while running "$run" "$since"; do sleep 1; done
fi
stop
# A process killed in the middle of a write finishes that write: what it made there goes too.
sleep 0.5
stop
