#!/usr/bin/env python3
"""Summarises the lines of start-to-window: median and range of the start time, median idle memory."""
import statistics
import sys

rows = [dict(kv.split("=") for kv in line.split()) for line in open(sys.argv[1]) if line.strip()]


def values(key):
    return [float(r[key]) for r in rows]


mapped = values("mapped_ms")
program = [v / 1024 for v in values("rss_program_kb")]
web = [v / 1024 for v in values("rss_web_kb")]
network = [v / 1024 for v in values("rss_network_kb")]
total = [p + w for p, w in zip(program, web)]
pss = [(p + w) / 1024 for p, w in zip(values("pss_program_kb"), values("pss_web_kb"))]
print(f"runs: {len(rows)}")
print(f"start to window mapped: median {statistics.median(mapped):.0f} ms (min {min(mapped):.0f}, max {max(mapped):.0f})")
print(
    f"idle resident memory, program + web process: median {statistics.median(total):.0f} MiB "
    f"(program {statistics.median(program):.0f}, web process {statistics.median(web):.0f}; "
    f"network process besides: {statistics.median(network):.0f} MiB)"
)
print(f"idle proportional memory (PSS), program + web process: median {statistics.median(pss):.0f} MiB")
