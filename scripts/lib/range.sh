# Sourced by benchmark-range.sh and the demo: two runs of one program on one
# scenario, the gain fixed at 25x and following the light, set side by side
# decade by decade from transcript-judge's "errors" lines.
#
#   range_table TITLE DEFAULT AUTO   DEFAULT, AUTO: files of the judge's
#                                    "errors" output for each run
range_goal="max(1.5 lux, 1 %)"

range_table() {
  local title=$1 default=$2 auto=$3
  echo
  echo "== $title"
  awk '
    function field(line, key,   n, i, kv) {
      n = split(line, kv, " ")
      for (i = 1; i <= n; i++) if (index(kv[i], key "=") == 1) return substr(kv[i], length(key) + 2)
      return ""
    }
    function cell(line,   n, worst, pct) {
      n = field(line, "readings")
      if (n == 0) return sprintf("%-43s", "no readings")
      pct = field(line, "applied") > 0 ? 100 * field(line, "error") / field(line, "applied") : 0
      # Two figures at most, without an exponent.
      worst = sprintf("%s -> %s (%s lux, " (pct >= 10 || pct == 0 ? "%.0f" : pct >= 0.1 ? "%.1f" : "%.2g") " %%)",
                      field(line, "applied"), field(line, "reported"), field(line, "error"), pct)
      return sprintf("%3d %3d  %-35s", n, field(line, "over"), worst)
    }
    NR == FNR { d[FNR] = $0; next }
    { a[FNR] = $0 }
    END {
      printf "  %-9s  %-43s  %s\n", "lux", "gain 25 (default)", "auto"
      printf "  %-9s  %-43s  %s\n", "", "  n over  worst: applied -> read", "  n over  worst: applied -> read"
      for (i = 1; i in d; i++) {
        if (d[i] ~ /^decade=/) {
          line = sprintf("  %-9s  %s  %s", field(d[i], "decade"), cell(d[i]), cell(a[i]))
          sub(/ +$/, "", line)
          print line
        } else if (field(d[i], "unjudged") + field(a[i], "unjudged") + field(d[i], "unplaced") + field(a[i], "unplaced") > 0) {
          printf "  steps with no cycle after settling: %s / %s; cycles with no reading in the trace: %s / %s\n",
                 field(d[i], "unjudged"), field(a[i], "unjudged"), field(d[i], "unplaced"), field(a[i], "unplaced")
        }
      }
    }' "$default" "$auto"
}

# The heading of such tables.
range_legend() {
  echo "Worst error in each decade of light: the reading farthest from the light applied,"
  echo "after one settling cycle per step; n: readings judged, over: readings off by more"
  echo "than $range_goal, the goal of the auto gain from 0.2 to 88,000 lux."
}
