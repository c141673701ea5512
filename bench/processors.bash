# Sourced by the bench scripts that pin their work to processors.

# Each processor's busy share over a second, least busy first: "number share" lines, from the
# per-processor lines of /proc/stat (idle and waiting for input or output count as free).
shares() {
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  after=$(grep '^cpu[0-9]' /proc/stat)
  paste -d' ' <(echo "$before") <(echo "$after") | awk '{
    h = NF / 2; total = 0; free = 0
    for (i = 2; i <= 9; ++i) total += $(h + i) - $i
    free = ($(h + 5) - $5) + ($(h + 6) - $6)
    printf "%s %.2f\n", substr($1, 4), (total > 0 ? 1 - free / total : 0)
  }' | sort -k2,2n -k1,1n
}
