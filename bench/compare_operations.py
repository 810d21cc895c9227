#!/usr/bin/env python3
"""Runs the operation benchmarks with repetitions and prints the table of docs/performance.md:
for each operation, the ratio of the median time of ours to that of the standard library's
counterpart at each size, and the range of our time per element. Then the order that Google
Benchmark fitted to each, of which the document's text speaks.

    bench/compare_operations.py [BENCHMARK_EXECUTABLE] [REPETITIONS]

Many short repetitions, interleaved at random, on one pinned core (taskset, where there is
one), make the medians robust against a noisy, shared machine.
"""
import json
import shutil
import subprocess
import sys

# The rows of the document's table, in its order: the label, then the benchmark of ours and
# that of its counterpart (bench/operations_bench.cpp).
ROWS = [
    ("`add_to_head` (n insertions)", "BM_AddToHead_Ours", "BM_AddToHead_Std"),
    ("`reverse`", "BM_Reverse_Ours", "BM_Reverse_Std"),
    ("join behind n nodes", "BM_Join_Ours", "BM_Join_Std"),
    ("`display`, `concat_lists`", "BM_DisplaySpaced_Ours", "BM_DisplaySpaced_Std"),
    ("`display`, `reverse_list`", "BM_DisplayArrows_Ours", "BM_DisplayArrows_Std"),
    ("`recursiveArraySum`, rows from the last down (its own order)", "BM_Sum_Ours",
     "BM_Sum_Std"),
    ("`recursiveArraySum` against rows from 0 up", "BM_Sum_Ours", "BM_SumAscending_Std"),
]

executable = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench/operations_bench"
repetitions = sys.argv[2] if len(sys.argv) > 2 else "20"

pin = ["taskset", "-c", "1"] if shutil.which("taskset") else []
run = subprocess.run(
    pin + [
        executable,
        f"--benchmark_repetitions={repetitions}",
        "--benchmark_enable_random_interleaving=true",
        "--benchmark_min_time=0.02",
        "--benchmark_report_aggregates_only=true",
        "--benchmark_format=json",
    ],
    check=True,
    capture_output=True,
    text=True,
)

medians = {}  # (benchmark, size) -> nanoseconds
orders = {}  # benchmark -> fitted order
for row in json.loads(run.stdout)["benchmarks"]:
    benchmark, _, size = row["run_name"].partition("/")
    if row.get("aggregate_name") == "median":
        medians[(benchmark, int(size))] = row["real_time"]
    elif row.get("aggregate_name") == "BigO":
        orders[benchmark] = row.get("big_o", "?")
sizes = sorted({size for _, size in medians})


def per_element(nanoseconds):
    """Two digits or so, as the document writes a time per element: 17, 1.5, 0.06."""
    return f"{nanoseconds:.{2 if nanoseconds < 1 else 1 if nanoseconds < 10 else 0}f}"


print("| ours / std, n = | " + " | ".join(f"2^{size.bit_length() - 1}" for size in sizes) +
      " | ours, ns per element |")
print("|---|" + "---:|" * (len(sizes) + 1))
for label, ours, theirs in ROWS:
    ratios = [medians[(ours, size)] / medians[(theirs, size)] for size in sizes]
    each = [medians[(ours, size)] / size for size in sizes]
    print(f"| {label} | " + " | ".join(f"{ratio:.2f}" for ratio in ratios) +
          f" | {per_element(min(each))} to {per_element(max(each))} |")
print()
print("| Operation | fitted order, ours | fitted order, std |")
print("|---|---|---|")
for label, ours, theirs in ROWS:
    print(f"| {label} | {orders.get(ours, '?')} | {orders.get(theirs, '?')} |")
