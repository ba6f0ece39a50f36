#!/usr/bin/env python3
"""Runs every benchmark program of a build folder and prints one table: benchmark, SDK, limit,
ratio, target, met.

Each benchmark reports its rows as counters "<row>.sdk" and "<row>.limit", measured side by
side in the same run; the targets live here, beside the names of the rows they judge."""
import json
import os
import subprocess
import sys
import tempfile

# (benchmark name without arguments, label or "", row) -> (what the row is, comparison, target)
TARGETS = {
    ("BM_RoundTrip", "tcp", "p50_us"): ("RPC round trip p50, TCP (us; limit: raw ping-pong)", "<=", 1.5),
    ("BM_RoundTrip", "tcp", "p99_us"): ("RPC round trip p99, TCP (us; limit: raw ping-pong)", None, None),
    ("BM_RoundTrip", "tcp", "cpu_us"): ("client CPU per call, TCP (us; limit: raw exchange + JSON dump+parse)", "<=", 1.3),
    ("BM_RoundTrip", "uds", "p50_us"): ("RPC round trip p50, Unix socket (us)", "<=", 1.5),
    ("BM_RoundTrip", "uds", "p99_us"): ("RPC round trip p99, Unix socket (us)", None, None),
    ("BM_RoundTrip", "uds", "cpu_us"): ("client CPU per call, Unix socket (us; limit: raw exchange + JSON dump+parse)", "<=", 1.3),
    ("BM_RpcLayer", "", "cpu_us"): ("client CPU per call without transport (us; limit: JSON dump+parse)", "<=", 1.3),
    ("BM_GridMapRead", "", "read_ms"): ("2048x2048 grid reply read (ms; limit: parse + get<MapInfo>)", "<=", 0.1),
    ("BM_GridMapRead", "", "peak_mib"): ("grid read peak memory with the text (MiB; limit: reply text)", "<=", 2.0),
    ("BM_GridMapWrite", "", "write_ms"): ("2048x2048 grid written (ms; limit: dump())", "<=", 0.2),
    ("BM_Framing1MiB", "", "gib_per_s"): ("framing, 1 MiB payloads (GiB/s; limit: memcpy)", ">=", 0.5),
    ("BM_Framing64B", "", "one_by_one_mpkg_per_s"): ("framing, 64 B packages one by one (M/s)", None, None),
    ("BM_Framing64B", "", "bulk_mpkg_per_s"): ("framing, 64 B packages in bulk (M/s)", None, None),
    ("BM_RtdeDispatch", "", "dispatch_us"): ("real-time message of 10 values decoded and delivered (us; limit: from_cbor)", "<=", 1.5),
    ("BM_RtdeStream", "", "rtde_cpu_pct"): ("5 topics at 1 kHz for 10 s: client CPU (% of a core; limit: 10 %)", "<=", 1.0),
    ("BM_RtdeStream", "", "rtde_delivered"): ("5 topics at 1 kHz: samples delivered (limit: sent)", ">=", 1.0),
    ("BM_RtdeStream", "", "rtde_duplicates"): ("5 topics at 1 kHz: deliveries (limit: distinct samples)", "<=", 1.0),
    ("BM_RtdeStream", "", "rtde_rate_hz"): ("5 topics at 1 kHz: samples per topic and second (limit: 1 kHz)", None, None),
    ("BM_PythonRoundTrip", "", "py_p50_us"): ("getAgvDetails round trip p50 from Python (us; limit: from C++)", "<=", 1.2),
    ("BM_PythonStream", "", "py_stream_delivered"): ("Python stream iterator at 1 kHz: samples delivered (limit: sent)", ">=", 1.0),
    ("BM_PythonStream", "", "py_stream_rate_hz"): ("Python stream iterator: samples per second (limit: 1 kHz)", None, None),
    ("BM_ScriptBatch", "", "batch_ms"): ("1000 updateVariable events cut and delivered (ms; limit: parse alone)", "<=", 1.5),
    ("BM_Footprint", "", "idle_rss_kib"): ("idle RpcClient resident memory (KiB)", None, None),
    ("BM_Footprint", "", "idle_threads"): ("idle RpcClient threads", None, None),
    ("BM_FootprintRtde", "", "rtde_idle_rss_kib"): ("idle RtdeClient resident memory (KiB)", None, None),
    ("BM_FootprintRtde", "", "rtde_idle_threads"): ("idle RtdeClient threads", None, None),
    ("BM_FootprintScript", "", "script_idle_rss_kib"): ("idle ScriptClient resident memory (KiB)", None, None),
    ("BM_FootprintScript", "", "script_idle_threads"): ("idle ScriptClient threads", None, None),
    ("BM_Footprint", "", "map_rss_kib"): ("RpcClient holding a 2048x2048 map (KiB; limit: its cells)", None, None),
}


def run(program):
    # The results go to a file of their own: what the programs print (the stand-in controller's
    # start-up lines among it) stays out of the JSON.
    with tempfile.NamedTemporaryFile(suffix=".json") as results:
        out = subprocess.run([program, "--benchmark_out=" + results.name, "--benchmark_out_format=json"],
                             check=False, capture_output=True, text=True)
        if out.returncode != 0:
            sys.stderr.write(out.stdout + out.stderr)
            raise SystemExit(f"{program} failed with {out.returncode}")
        with open(results.name) as f:
            return json.load(f)["benchmarks"]


def fmt(x):
    if x is None:
        return "-"
    return f"{x:.3g}" if abs(x) < 1000 else f"{x:.0f}"


def main(folder):
    programs = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.startswith("bench_") and
                      os.access(os.path.join(folder, f), os.X_OK) and not f.endswith(".py"))
    rows = []
    for program in programs:
        for b in run(program):
            if b.get("error_occurred"):
                rows.append((b["name"], "error: " + b.get("error_message", ""), None, None, None, None, None))
                continue
            base = b["name"].split("/")[0]
            label = b.get("label", "")
            names = sorted({k.rsplit(".", 1)[0] for k in b if k.endswith(".sdk")})
            for name in names:
                sdk = b.get(name + ".sdk")
                limit = b.get(name + ".limit")
                what, op, target = TARGETS.get((base, label, name), (f"{base} {label} {name}".strip(), None, None))
                ratio = sdk / limit if limit else None
                met = None
                if op and ratio is not None:
                    met = ratio <= target if op == "<=" else ratio >= target
                rows.append((what, sdk, limit, ratio, op, target, met))
    print("| benchmark | SDK | limit | ratio | target | met |")
    print("|---|---:|---:|---:|---|---|")
    for what, sdk, limit, ratio, op, target, met in rows:
        if isinstance(sdk, str):
            print(f"| {what} | {sdk} | | | | no |")
            continue
        goal = f"{op} {target}" if op else "reported"
        done = "-" if met is None else ("yes" if met else "no")
        print(f"| {what} | {fmt(sdk)} | {fmt(limit)} | {fmt(ratio)} | {goal} | {done} |")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench")
