# Timing helpers of the whole-run benchmarks (sourced, not run).
# BENCH_CPU the core to run on (default: the last one, as core 0 also serves
# most interrupts); BENCH_RUNS the timed runs to take the best of (default 3).

one_core=""
command -v taskset >/dev/null 2>&1 && one_core="taskset -c ${BENCH_CPU:-$(( $(nproc) - 1 ))}"

seconds() {  # best of BENCH_RUNS wall-clock times of a command, in seconds
  best=""
  for _ in $(seq "${BENCH_RUNS:-3}"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}

fmt() { awk "BEGIN { printf \"%.1f\", $1 }"; }
