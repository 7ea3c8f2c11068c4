# Steps the bench scripts share; sourced from the repository's top directory.
export PYTHONDONTWRITEBYTECODE=1  # the scripts import bench_results.py; leave no cache in the tree

# Builds one release target; the build's messages only when it fails.
bench_build() {
  local log
  log=$(mktemp)
  if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target "$1"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# The machine's load, printed beside every figure: timings here are noisy.
bench_load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"; }

# Builds the benchmark program TARGET, shows the load and runs it with the further arguments,
# its results as JSON in the file $bench_out (removed when the script ends).
bench_json() {
  bench_build "$1"
  bench_out=$(mktemp)
  trap 'rm -f "$bench_out"' EXIT
  bench_load
  "build/release/bench/$1" "${@:2}" --benchmark_format=json --benchmark_out="$bench_out" >/dev/null
}
