"""Checks the dyad counts of the edge file on real telemetry against a computation of its
own: for every pair of individuals, the dates both have a fix, the dates at least one fix
of each lies within the spatial threshold of the other's, and the simple ratio index.

usage: check_dyads_on_telemetry.py KELVO_CLI DATA_FOLDER WORK_FOLDER

Coordinates are rounded to whole numbers, halves to even, from their decimal text, and a
fix pair is together when sqrt(dx^2 + dy^2) <= threshold in double precision, as the run
does. Exits 0 when every pair agrees, 77 (skipped) without numpy or the data folder.
"""

import csv
import itertools
import subprocess
import sys
from collections import defaultdict
from decimal import ROUND_HALF_EVEN, Decimal
from pathlib import Path

try:
    import numpy as np
except ImportError:
    print("numpy is not installed (Debian: python3-numpy)")
    sys.exit(77)

STUDIES = [("caribou.csv", 50), ("caribou.csv", 500), ("buffalo.csv", 500), ("elk2010.csv", 500)]


def whole(text):
    return int(Decimal(text.strip()).quantize(Decimal(1), rounding=ROUND_HALF_EVEN))


def read_study(path):
    """Per date: the individuals' IDs and the rounded coordinates of their fixes."""
    by_date = defaultdict(list)
    with open(path, newline="") as f:
        rows = csv.reader(f)
        next(rows)
        for row in rows:
            if not row:
                continue
            by_date[whole(row[1])].append((whole(row[0]), whole(row[3]), whole(row[4])))
    return by_date


def expected_dyads(by_date, threshold):
    dates = defaultdict(int)
    both = defaultdict(int)
    together = defaultdict(int)
    for fixes in by_date.values():
        ids = np.array([f[0] for f in fixes], dtype=np.int64)
        xs = np.array([f[1] for f in fixes], dtype=np.float64)
        ys = np.array([f[2] for f in fixes], dtype=np.float64)
        present = sorted(set(ids.tolist()))
        for a in present:
            dates[a] += 1
        for a, b in itertools.combinations(present, 2):
            both[(a, b)] += 1
        close = np.sqrt((xs[:, None] - xs[None, :]) ** 2 + (ys[:, None] - ys[None, :]) ** 2) <= threshold
        i, j = np.nonzero(close)
        met = {(min(a, b), max(a, b)) for a, b in zip(ids[i].tolist(), ids[j].tolist()) if a != b}
        for pair in met:
            together[pair] += 1
    return dates, both, together


def main():
    cli, data, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    if not data.is_dir():
        print(f"{data} is not there; the check needs the real telemetry beside the project")
        return 77
    faults = 0
    for name, threshold in STUDIES:
        study = data / name
        if not study.is_file():
            print(f"{study} is missing; skipped")
            continue
        out = work / f"{study.stem}-{threshold}"
        out.mkdir(parents=True, exist_ok=True)
        edges = out / "edges.csv"
        subprocess.run([cli, "--input", str(study), "--spatial", str(threshold), "--out", str(out), "--quiet",
                        "--edges", str(edges), "--all-pairs"], check=True, stdout=subprocess.DEVNULL)
        dates, both, together = expected_dyads(read_study(study), threshold)
        pairs = 0
        with open(edges, newline="") as f:
            for row in csv.DictReader(f):
                a, b = int(row["ID1"]), int(row["ID2"])
                key = (min(a, b), max(a, b))
                x = together.get(key, 0)
                shared = both.get(key, 0)
                only1 = dates[a] - shared
                only2 = dates[b] - shared
                denominator = x + (shared - x) + only1 + only2
                sri = x / denominator if denominator > 0 else 0.0
                got = (int(row["dates_together"]), int(row["dates_both"]), int(row["dates_only1"]),
                       int(row["dates_only2"]), float(row["sri"]))
                want = (x, shared, only1, only2, sri)
                if got != want:
                    faults += 1
                    if faults <= 10:
                        print(f"{name} at {threshold}: pair {a},{b}: edge file {got}, computed {want}")
                pairs += 1
        individuals = len(dates)
        if pairs != individuals * (individuals - 1) // 2:
            faults += 1
            print(f"{name} at {threshold}: {pairs} pairs in the edge file, {individuals} individuals")
        together_pairs = sum(1 for v in together.values() if v > 0)
        print(f"{name} at {threshold} m: {pairs} pairs, {together_pairs} ever together, "
              f"{sum(together.values())} pair-dates together: {'agree' if faults == 0 else 'DIFFER'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
