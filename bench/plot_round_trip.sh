#!/usr/bin/env bash
# Draws the time per key of a document round trip (load, read every key,
# set one, save) against the file's keys, 1,000 to 1,000,000 on log-log
# axes, for kestrum, GKeyFile and SimpleIni, into bench/round_trip_time.png.
#
#   bench/plot_round_trip.sh build/default/bench/ini_document_bench [FLAG...]
#       runs the round trips alone, with any Google Benchmark flags given
#       after it (a --benchmark_filter of its own replaces RoundTrip), and
#       plots its run;
#   bench/plot_round_trip.sh RUN.json
#       plots a run saved by ini_document_bench --benchmark_out=RUN.json
#       --benchmark_out_format=json.
#
# PLOT_OUT=FILE.png writes the picture elsewhere. Needs python3 and gnuplot
# (bench/setup.sh installs gnuplot-nox).
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,15s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
# The program's other benchmarks are not drawn and take long.
# shellcheck source=bench/plot_run.sh
source "$(dirname "$0")/plot_run.sh"
plot_run plot_round_trip.sh round_trip_time.png RoundTrip "$@"

# One line per count of keys: the count and the seconds per key of each
# library on the plain file, then on the commented one, "-" where a side
# did not run.
plot_py "$json" "$work" <<'EOF'
import math
import sys

from bench_runs import real_times, write_axes

path, work = sys.argv[1], sys.argv[2]
context, times = real_times(path)
libraries = ["BM_KestrumRoundTrip", "BM_GKeyFileRoundTrip", "BM_SimpleIniRoundTrip"]
sides = [(library, style) for library in libraries for style in (0, 1)]
seconds = {}
for parts, time in times.items():
    if parts[0] not in libraries or len(parts) < 3 or not parts[1].isdigit() or parts[2] not in ("0", "1"):
        continue
    keys = int(parts[1])
    if keys > 0:
        seconds[(parts[0], int(parts[2]), keys)] = time / keys
counts = sorted({keys for _, _, keys in seconds})
if not counts:
    sys.exit("plot_round_trip.sh: no round trip in " + path)

def label(keys):
    for scale, name in ((10**6, "M"), (10**3, "k")):
        if keys >= scale and keys % scale == 0:
            return "%d%s" % (keys // scale, name)
    return "%d" % keys

with open(work + "/times.dat", "w") as f:
    for keys in counts:
        cells = ["%.9g" % seconds[side + (keys,)] if side + (keys,) in seconds else "-" for side in sides]
        f.write("%d %s\n" % (keys, " ".join(cells)))
write_axes(work + "/axes.gp", context, counts, label)
# The times span a decade or two: tics at 1, 2 and 5 of each, so that the
# lines can be read off, not just the powers of ten.
low, high = min(seconds.values()), max(seconds.values())
tics, decade = [], 10.0 ** math.floor(math.log10(low))
while not tics or tics[-1] < high * 10:
    tics += [decade * step for step in (1, 2, 5)]
    decade *= 10
first = max([i for i, t in enumerate(tics) if t <= low * 1.000001] or [0])
last = max(first + 1, min(i for i, t in enumerate(tics) if t >= high))
tics = tics[first:last + 1]
with open(work + "/axes.gp", "a") as f:
    f.write("set ytics (%s)\n" % ", ".join("%.3g" % t for t in tics))
    f.write("set yrange [%g:%g]\n" % (tics[0], tics[-1]))
EOF

# A colour per library; the commented file dashed beside the plain one.
{ plot_frame 1120; cat <<EOF; } | gnuplot
set title "Document round trip (load, read every key, set one, save): time per key\nreal time per round trip / keys, run of " . date
set xlabel "keys in the file"
set ylabel "time per key"
set grid xtics ytics
set key outside right top
plot "$work/times.dat" using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "kestrum, plain file", \
     "" using 1:3 with linespoints lw 2 pt 6 lc rgb "#1f77b4" dt 2 title "kestrum, commented file", \
     "" using 1:4 with linespoints lw 2 pt 5 lc rgb "#d62728" title "GKeyFile, plain file", \
     "" using 1:5 with linespoints lw 2 pt 4 lc rgb "#d62728" dt 2 title "GKeyFile, commented file", \
     "" using 1:6 with linespoints lw 2 pt 9 lc rgb "#2ca02c" title "SimpleIni, plain file", \
     "" using 1:7 with linespoints lw 2 pt 8 lc rgb "#2ca02c" dt 2 title "SimpleIni, commented file"
EOF
echo "plot_round_trip.sh: wrote $out"
