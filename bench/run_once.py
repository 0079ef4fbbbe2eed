#!/usr/bin/env python3
"""Runs a benchmark program once, briefly, and fails when it measured nothing: no benchmark ran,
one stopped with an error (a benchmark that cannot measure skips itself with one), or the program
failed. Prints what the program printed, then each benchmark's counters.

    run_once.py <benchmark program> [flags for it...]
"""
import json
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 64
    program = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="nuvex-bench-") as tmp:
        out = os.path.join(tmp, "out.json")
        # The last of a flag given twice holds: flags given here override the brief run.
        command = [program, "--benchmark_min_time=0.01", "--benchmark_out=" + out,
                   "--benchmark_out_format=json", "--benchmark_color=false"] + sys.argv[2:]
        status = subprocess.call(command)
        try:
            with open(out) as f:
                runs = json.load(f).get("benchmarks", [])
        except (OSError, ValueError) as e:
            print(f"{program}: no results ({e})")
            return 1
    failed = [r for r in runs if r.get("error_occurred")]
    for r in failed:
        print(f"{r['name']}: could not measure: {r.get('error_message', '')}")
    if status != 0:
        print(f"{program} exited with status {status}")
    if not runs:
        print(f"{program}: no benchmark ran")
    if status != 0 or failed or not runs:
        return 1
    plain = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
             "repetitions", "repetition_index", "threads", "iterations", "real_time", "cpu_time",
             "time_unit", "aggregate_name", "aggregate_unit"}
    for r in runs:
        counters = ", ".join(f"{k}={v:.4g}" for k, v in r.items()
                             if k not in plain and isinstance(v, (int, float)))
        print(f"measured {r['name']}: {r['real_time']:.4g} {r['time_unit']}"
              + (f" ({counters})" if counters else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
