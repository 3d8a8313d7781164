"""The times of a saved Google Benchmark run (--benchmark_out=RUN.json
--benchmark_out_format=json), as the programs' own tables take them: the
median when the run was repeated, else the last run of each benchmark."""
import json

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def real_times(path):
    """The run's context and a dict from each benchmark's name, split at
    "/" (its arguments as strings), to its real time per iteration in
    seconds. Failed benchmarks are left out."""
    with open(path) as f:
        run = json.load(f)
    seconds, medians = {}, set()
    for b in run.get("benchmarks", []):
        median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
        if b.get("error_occurred") or (b.get("run_type") == "aggregate" and not median):
            continue
        key = tuple(b.get("run_name", b["name"]).split("/"))
        if not median and key in medians:
            continue
        seconds[key] = b["real_time"] * UNIT[b["time_unit"]]
        if median:
            medians.add(key)
    return run.get("context", {}), seconds


def write_axes(path, context, xs, label):
    """Writes gnuplot's x tics and range for the values xs (sorted), each
    labelled label(x), and the run's date as the variable date, into the
    file path, which the plot loads."""
    with open(path, "w") as f:
        f.write("set xtics (%s)\n" % ", ".join('"%s" %d' % (label(x), x) for x in xs))
        f.write("set xrange [%g:%g]\n" % (xs[0] / 1.5, xs[-1] * 1.5))
        f.write('date = "%s"\n' % context.get("date", "").replace('"', "'"))
