# Sourced by the scripts: `phase NAME COMMAND...` runs the command and reports its wall time and
# CPU seconds (user and system time of everything it ran) on standard error, and appends the
# line to the file $PAVONIX_FIGURES names, if any, for the list at the end where the log's last
# lines keep them in view. CPU seconds compare changes and machines; a wall time only runs on
# the same machine.
phase() {
  local name=$1 took status=0 wall user system line
  shift
  exec {out}>&1 {err}>&2
  took=$({ TIMEFORMAT='%0R %0U %0S' && time "$@" >&"$out" 2>&"$err"; } 2>&1) || status=$?
  exec {out}>&- {err}>&-
  read -r wall user system <<<"$took"
  line=$(phase_figure "$name" "$wall" $((user + system)))
  ((status == 0)) || line+=" (failed)"
  echo "$name: $wall s wall, $((user + system)) CPU s" >&2
  if [[ -n ${PAVONIX_FIGURES:-} ]]; then echo "$line" >>"$PAVONIX_FIGURES"; fi
  return "$status"
}

# One line of the list: NAME WALL CPU.
phase_figure() {
  printf '%-16s %6d s wall %7d CPU s' "$1" "$2" "$3"
}

# The lines of $PAVONIX_FIGURES and their sums, on standard error.
phase_list() {
  local wall cpu total_wall=0 total_cpu=0 line
  while IFS= read -r line; do
    echo "test: $line" >&2
    read -r wall _ _ cpu _ <<<"${line:16}"
    total_wall=$((total_wall + wall)) total_cpu=$((total_cpu + cpu))
  done <"$PAVONIX_FIGURES"
  echo "test: $(phase_figure total "$total_wall" "$total_cpu")" >&2
}

# Lists the phases when the script ends, however it ends. A script run by another that already
# keeps a list adds its phases to that one, listed once by the outer script.
phase_list_at_exit() {
  [[ -z ${PAVONIX_FIGURES:-} ]] || return 0
  PAVONIX_FIGURES=$(mktemp)
  export PAVONIX_FIGURES
  trap 'phase_list; rm -f "$PAVONIX_FIGURES"' EXIT
}
