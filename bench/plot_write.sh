#!/usr/bin/env bash
# Draws the time of a one-key write against the file's size, 4 KiB to
# 64 MiB on log-log axes, for kestrum (MIniWriteSingleS) and the two
# replaces that ini_write_bench writes by hand, into bench/write_time.png.
#
#   bench/plot_write.sh build/default/bench/ini_write_bench [FLAG...]
#       runs the program, with any Google Benchmark flags given after it,
#       and plots its run;
#   bench/plot_write.sh RUN.json
#       plots a run saved by ini_write_bench --benchmark_out=RUN.json
#       --benchmark_out_format=json.
#
# PLOT_OUT=FILE.png writes the picture elsewhere. Needs python3 and gnuplot
# (bench/setup.sh installs gnuplot-nox).
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,14s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
# shellcheck source=bench/plot_run.sh
source "$(dirname "$0")/plot_run.sh"
plot_run plot_write.sh write_time.png "" "$@"

# One line per file size: the size and the three sides' seconds per write,
# "-" where a side did not run.
plot_py "$json" "$work" <<'EOF'
import sys

from bench_runs import real_times, write_axes

path, work = sys.argv[1], sys.argv[2]
context, times = real_times(path)
sides = ["BM_KestrumWrite", "BM_DurableReplace", "BM_ShortcutReplace"]
seconds = {}
for parts, time in times.items():
    if parts[0] in sides and len(parts) >= 2 and parts[1].isdigit():
        seconds[(parts[0], int(parts[1]))] = time
sizes = sorted({size for _, size in seconds})
if not sizes:
    sys.exit("plot_write.sh: no one-key write in " + path)

def label(size):
    for scale, name in ((1 << 20, "MiB"), (1 << 10, "KiB")):
        if size >= scale and size % scale == 0:
            return "%d %s" % (size // scale, name)
    return "%d B" % size

with open(work + "/times.dat", "w") as f:
    for size in sizes:
        cells = ["%.9g" % seconds[(side, size)] if (side, size) in seconds else "-" for side in sides]
        f.write("%d %s\n" % (size, " ".join(cells)))
write_axes(work + "/axes.gp", context, sizes, label)
EOF

{ plot_frame 960; cat <<EOF; } | gnuplot
set title "One-key write (MIniWriteSingleS) against the file's size\nreal time per write, run of " . date
set xlabel "file size"
set ylabel "time per write"
set grid xtics ytics mytics
set key top left box opaque
plot "$work/times.dat" using 1:2 with linespoints lw 2 pt 7 title "kestrum, MIniWriteSingleS", \
     "" using 1:3 with linespoints lw 2 pt 5 title "durable replace (2 syncs)", \
     "" using 1:4 with linespoints lw 2 pt 9 dt 2 title "shortcut replace (1 sync, not crash-proof)"
EOF
echo "plot_write.sh: wrote $out"
