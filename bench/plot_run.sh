# shellcheck shell=bash
# shellcheck disable=SC2034  # out, work and json are the sourcing script's
# What the plot scripts share, sourced by each: the run to plot, taken from
# the command line, and the Python that reads its times.
#
#   plot_run NAME DEFAULT_PNG FILTER "$@"
#       sets out (PLOT_OUT, else DEFAULT_PNG in bench/), work (a directory
#       removed at exit) and json: the file given, if it is a saved run
#       (RUN.json), or a run of the program given, with the flags after it,
#       of the benchmarks FILTER selects (empty: all of them; a filter among
#       the flags replaces it, since the last one given wins). NAME is the
#       script's, for its messages. Leaves the script's usage to it.
#
# The Python reads its module bench_runs.py from bench/ (plot_py, below).

plot_run() {
  local name=$1 default_png=$2 filter=$3
  shift 3
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  out=${PLOT_OUT:-$here/$default_png}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  local source=$1
  shift
  [ -f "$source" ] || { echo "$name: $source: no such file" >&2; exit 2; }
  if [[ $source == *.json ]] || [ ! -x "$source" ]; then
    [ $# -eq 0 ] || { echo "$name: flags are for running the program, not for $source" >&2; exit 2; }
    json=$source
  else
    json=$work/run.json
    local filters=()
    [ -z "$filter" ] || filters=(--benchmark_filter="$filter")
    "$source" "${filters[@]}" --benchmark_out="$json" --benchmark_out_format=json "$@"
  fi
}

# Runs python3 on the script given on standard input, with bench/ on its
# module path.
plot_py() {
  PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" python3 - "$@"
}

# The gnuplot settings both pictures share: WIDTH pixels by 640, written to
# $out, the axes that the Python step wrote into $work/axes.gp, log-log,
# seconds with SI prefixes, and "-" for a side that did not run.
plot_frame() {
  cat <<FRAME
set terminal pngcairo size $1,640 font "sans,11"
set output "$out"
load "$work/axes.gp"
set logscale xy
set format y "%.0s %cs"
set datafile missing "-"
FRAME
}
