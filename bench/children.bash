# The processes a bench script starts: none outlives it, however it ends. On SIGTERM or SIGHUP
# bash runs its exit trap at once, but the command it was waiting for runs on (and what that
# one started), writing into a folder the trap removes. A script sources this file and calls
# stop_children in its exit trap, after asking its servers to stop.

# Every process below this shell, except those given and theirs.
descendants() { # [SPARED_PID...]
  # The listing's own processes are below this shell too: those of the subshell it runs in.
  ps -e -o pid=,ppid= | awk -v root=$$ -v self="$BASHPID" -v spared="$*" '
    { parent[$1] = $2 }
    END {
      skip[self] = 1
      n = split(spared, s, " ")
      for (i = 1; i <= n; i++) skip[s[i]] = 1
      for (p in parent)
        for (q = p; (q in parent) && !(q in skip); q = parent[q])
          if (parent[q] == root) {
            print p
            break
          }
    }'
}

# Whether the process runs still (a child that has ended but is not yet reaped does not).
running() { # PID
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [[ ${stat##*) } != Z* ]]
}

# Stops every process below this shell: those given (servers asked to stop already, which end
# in their own time) and theirs are only waited for, the others are sent SIGTERM; what still
# runs after 10 s is killed.
stop_children() { # [SPARED_PID...]
  local left still p
  left=$(descendants "$@") || true
  # shellcheck disable=SC2086
  [[ -z $left ]] || kill -TERM $left 2>/dev/null || true
  left=$(descendants) || true
  for _ in $(seq 100); do
    still=
    for p in $left; do running "$p" && still+=" $p"; done
    [[ -n $still ]] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $still 2>/dev/null || true
}
