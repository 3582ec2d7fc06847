# Shared by the benchmark scripts: median wall seconds of a command over $runs runs, after one
# warm-up run. Source it, set runs, then: seconds=$(median command args...)
median() {
  local times=() start end
  "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.3f", m / 1000}'
}

# Where a benchmark's data and outputs go: a new folder on tmpfs (/dev/shm) when there is one,
# so that the disk is not what is measured; TAZLO_BENCH_DIR overrides.
bench_workdir() {
  local base=${TAZLO_BENCH_DIR:-/tmp}
  if [ -z "${TAZLO_BENCH_DIR:-}" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then base=/dev/shm; fi
  mktemp -d "$base/$1.XXXXXX"
}

# Median wall seconds of several commands over $runs rounds that alternate between them (one
# run of each per round, after one warm-up run of each), so that a change of load or of the
# page cache falls on all of them alike. Each argument is one command line, run by eval; a
# command's output folder is its own business. Prints one median per command, in order.
alternate_medians() {
  local -a commands=("$@") times=()
  local i start end
  for i in "${!commands[@]}"; do eval "${commands[$i]}" >/dev/null 2>&1; times[$i]=""; done
  for _ in $(seq "$runs"); do
    for i in "${!commands[@]}"; do
      start=$(date +%s%N)
      eval "${commands[$i]}" >/dev/null 2>&1
      end=$(date +%s%N)
      times[$i]+="$(( (end - start) / 1000000 )) "
    done
  done
  for i in "${!commands[@]}"; do
    printf '%s\n' ${times[$i]} | sort -n |
      awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.3f\n", m / 1000}'
  done
}
