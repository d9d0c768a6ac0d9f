#!/usr/bin/env python3
"""Two things measured side by side, so that a figure holds while the shared
machine's speed drifts: the two run in turn, pair after pair (A B, then B A, so
that neither is always first), each pair gives one ratio, and the figure quoted is
the median of those ratios, with its min and max beside it. A ratio from two
separate medians would compare runs made at different moments.

As a module (the Python benches):
    result = paired(measure_a, measure_b, pairs=15)
    result.ratios             # B / A, pair by pair
    spread_text(result.ratios)  # "2.41 (min 2.30, max 2.57)"
measure_a and measure_b are callables that return a figure (seconds, say).

As a command (the shell benches), whole processes, standard output to /dev/null:
    paired_ratio.py [--pairs N] [--warmup N] [--repeat N] [--target T] [--label L]
                    --a 'COMMAND A' --b 'COMMAND B'
Each command is split as a shell splits words and run without a shell; a sample
is the wall time of --repeat runs in a row. Prints one line: A's and B's times and
the ratio B / A (how many times as fast A is), each as min / median / max. Exits 1
when the median ratio is below --target, 2 when a command fails."""
import argparse
import shlex
import statistics
import subprocess
import sys
import time


def spread(values):
    """min, median, max."""
    return min(values), statistics.median(values), max(values)


def spread_text(values, form="%.2f", unit=""):
    """The median, then the min and max beside it: "2.41 (min 2.30, max 2.57)"."""
    low, middle, high = spread(values)
    return "%s%s (min %s, max %s)" % (form % middle, unit, form % low, form % high)


class Paired:
    def __init__(self):
        self.a = []
        self.b = []
        self.ratios = []

    @property
    def ratio(self):
        return statistics.median(self.ratios)


def paired(measure_a, measure_b, pairs, warmup=1):
    """Runs A and B in turn; a pair's ratio is B / A. The first `warmup` pairs are
    run and not counted."""
    result = Paired()
    for number in range(warmup + pairs):
        if number % 2 == 0:
            a = measure_a()
            b = measure_b()
        else:
            b = measure_b()
            a = measure_a()
        if number < warmup:
            continue
        result.a.append(a)
        result.b.append(b)
        result.ratios.append(b / a)
    return result


def command_seconds(words, repeat):
    """Wall seconds of `repeat` runs of the command, one after the other."""
    began = time.perf_counter()
    for _ in range(repeat):
        status = subprocess.run(words, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if status != 0:
            raise RuntimeError("%s ended with status %d" % (shlex.join(words), status))
    return time.perf_counter() - began


def main():
    parser = argparse.ArgumentParser(description="Two commands timed side by side, the median of per-pair ratios.")
    parser.add_argument("--a", required=True, help="the command measured")
    parser.add_argument("--b", required=True, help="the yardstick")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=1, help="runs in a row that make one sample")
    parser.add_argument("--target", type=float, help="the least median ratio B / A")
    parser.add_argument("--label", default="", help="what the line is about")
    parser.add_argument("--names", default="A,B", help="the two commands' names, joined by a comma")
    options = parser.parse_args()
    a_words, b_words = shlex.split(options.a), shlex.split(options.b)
    a_name, b_name = (options.names.split(",") + ["B"])[:2]
    try:
        result = paired(lambda: command_seconds(a_words, options.repeat),
                        lambda: command_seconds(b_words, options.repeat), options.pairs, options.warmup)
    except (OSError, RuntimeError) as error:
        print("%s: %s" % (options.label or "paired ratio", error))
        return 2
    def ms(values):  # a run's milliseconds
        return spread_text([v * 1000.0 / options.repeat for v in values], "%.2f", " ms")

    verdict = ""
    if options.target is not None:
        verdict = " (needed: at least %.2f) %s" % (options.target,
                                                   "ok" if result.ratio >= options.target else "BELOW TARGET")
    label = options.label + " " if options.label else ""
    print("%s%s %s  %s %s  ratio %s / %s %s over %d alternating pairs%s"
          % (label, a_name, ms(result.a), b_name, ms(result.b), b_name, a_name, spread_text(result.ratios),
             options.pairs, verdict))
    return 1 if options.target is not None and result.ratio < options.target else 0


if __name__ == "__main__":
    sys.exit(main())
