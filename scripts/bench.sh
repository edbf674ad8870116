#!/usr/bin/env bash
# Runs the wizard's benchmarks side by side on this machine, several runs each, and prints one table:
# our figure, what it is measured against, the ratio and its target (median of the runs, with the
# spread from the fastest to the slowest).
#   image transfer   FetchToFile of 8 MiB from a loopback HTTP server   vs curl -o, same server
#   image check      VerifyImageFileAt of an 8 MiB file                 vs openssl md5, same file
#   first paint      BiosUpgrade.exe start to first page painted        vs a bare one-page wizard
#   tool output      the flash run against a tool printing 100,000 lines (gap, peak working set)
# Environment: BENCH_RUNS (default 9), BENCH_FLOOD_LINES (100000), BENCH_FLOOD_RUNS (3).
# The figures are for reading, never a pass or fail: the script fails only when a benchmark does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs="${BENCH_RUNS:-9}"
flood_lines="${BENCH_FLOOD_LINES:-100000}"
flood_runs="${BENCH_FLOOD_RUNS:-3}"
. scripts/lib.sh
use_wine_prefix benchprefix
bash scripts/setup.sh
bash scripts/build.sh x86_64 >/dev/null

mkdir -p build
work=$(mktemp -d "$root/build/bench.XXXXXX")
on_exit 'rm -rf "$work"'
start_wine_session

winpath() { echo "Z:${1//\//\\}"; }
samples="$work/samples.txt"
: > "$samples"
keep_samples() { tr -d '\r' | grep '^BENCH ' | cut -d' ' -f2- >> "$samples"; }
bench() { "$WINE" "$@" | keep_samples; }
now_ns() { date +%s%N; }

mkdir -p "$work/server" "$work/fetched"
head -c 8388608 /dev/urandom > "$work/server/bios.bin"
start_file_server "$work/server"
url="http://127.0.0.1:$server_port/bios.bin"

echo "bench: image transfer" >&2
for _ in $(seq 1 "$runs"); do
  seconds=$(curl -sf -o "$work/fetched/curl.bin" -w '%{time_total}' "$url")
  echo "curl_ms $(python3 -c "print($seconds * 1000)")" >> "$samples"
done
cmp -s "$work/fetched/curl.bin" "$work/server/bios.bin" || { echo "bench: curl fetched other bytes" >&2; exit 1; }
bench build/x86_64/fetch_benchmark.exe "$url" "$(winpath "$work/fetched")" "$runs"

echo "bench: image check" >&2
bench build/x86_64/verify_benchmark.exe "$(winpath "$work/server/bios.bin")"
for _ in $(seq 1 "$runs"); do
  t0=$(now_ns); openssl md5 /dev/null >/dev/null; t1=$(now_ns)
  openssl md5 "$work/server/bios.bin" >/dev/null; t2=$(now_ns)
  echo "openssl_start_ms $(( (t1 - t0) / 1000 ))e-3" >> "$samples"
  echo "openssl_file_ms $(( (t2 - t1) / 1000 ))e-3" >> "$samples"
done
speed=$(openssl speed -evp md5 -bytes 8388608 -seconds 1 2>/dev/null | awk '$1 == "md5" { sub("k", "", $2); print $2 }')
[ -n "$speed" ] && echo "openssl_speed_mibs $(python3 -c "print($speed * 1000 / 1048576)")" >> "$samples"

echo "bench: first paint" >&2
bench build/x86_64/first_paint.exe warmup 1 "$(winpath "$root/build/x86_64/bare_wizard.exe")"
bench build/x86_64/first_paint.exe warmup 1 "$(winpath "$root/build/x86_64/BiosUpgrade.exe")"
for _ in $(seq 1 "$runs"); do
  bench build/x86_64/first_paint.exe bare 1 "$(winpath "$root/build/x86_64/bare_wizard.exe")"
  bench build/x86_64/first_paint.exe ours 1 "$(winpath "$root/build/x86_64/BiosUpgrade.exe")"
done

echo "bench: tool output, $flood_lines lines, $flood_runs runs" >&2
for _ in $(seq 1 "$flood_runs"); do
  # On mains with a battery of its own making (the flash checks the battery first).
  sh tests/support/with-power-supply.sh "$work/power" -- "$WINE" build/x86_64/tests/flood_benchmark.exe \
    "$flood_lines" | keep_samples
done

python3 - "$samples" "$runs" "$flood_runs" "$flood_lines" <<'PY'
import statistics, sys
samples, runs, flood_runs, flood_lines = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
values = {}
for line in open(samples):
    key, value = line.split()
    values.setdefault(key, []).append(float(value))

def med(key):
    return statistics.median(values[key]) if key in values else float("nan")

def spread(key, unit):
    v = values.get(key, [])
    return f"{min(v):.1f}-{max(v):.1f} {unit}" if v else "-"

rows = []
fetch, curl = med("fetch_ms"), med("curl_ms")
rows.append(("8 MiB transfer over loopback", f"FetchToFile {fetch:.1f} ms ({spread('fetch_ms', 'ms')})",
             f"curl {curl:.1f} ms ({spread('curl_ms', 'ms')})", fetch / curl, "<= 1.10", fetch / curl <= 1.10,
             f"bare WinINet loop {med('wininet_bare_ms'):.1f} ms: {med('wininet_bare_ms') / curl:.2f} x curl"))
ours = med("verify_mibs")
file_ms = med("openssl_file_ms") - med("openssl_start_ms")
openssl = 8.0 / (file_ms / 1000.0) if file_ms > 0 else float("nan")
rows.append(("digest check of an 8 MiB file", f"VerifyImageFile {ours:.0f} MiB/s ({spread('verify_mibs', 'MiB/s')})",
             f"openssl md5 {openssl:.0f} MiB/s", ours / openssl, ">= 0.90", ours / openssl >= 0.90,
             f"system MD5 alone, in memory {med('cng_md5_mibs'):.0f} MiB/s; openssl speed {med('openssl_speed_mibs'):.0f} MiB/s"))
paint, bare = med("ours_ms"), med("bare_ms")
rows.append(("start to first page painted", f"BiosUpgrade.exe {paint:.0f} ms ({spread('ours_ms', 'ms')})",
             f"bare wizard {bare:.0f} ms ({spread('bare_ms', 'ms')})", paint / bare, "<= 1.50", paint / bare <= 1.50, ""))
gap, peak, image = med("flood_gap_ms"), med("flood_peak_ws_mib"), med("image_mib")
rows.append((f"{int(flood_lines):,} tool output lines", f"longest gap {gap:.0f} ms ({spread('flood_gap_ms', 'ms')})",
             f"stand-in to a file {med('flood_file_s'):.1f} s", gap, "<= 50 ms", gap <= 50,
             f"flash run {med('flood_wall_s'):.1f} s; lines shown {med('flood_lines_shown'):.0f}"))
rows.append(("", f"peak working set {peak:.1f} MiB ({spread('flood_peak_ws_mib', 'MiB')})",
             f"image {image:.0f} MiB + 16 MiB", peak, f"<= {image + 16:.0f} MiB", peak <= image + 16,
             f"at the first line {med('flood_first_line_ws_mib'):.1f} MiB; painted wizard {med('ours_ws_mib'):.1f} MiB, "
             f"bare wizard {med('bare_ws_mib'):.1f} MiB"))

print()
print(f"Benchmarks, median of {runs} runs ({flood_runs} for the tool output), spread in brackets")
print()
print("| What | Ours | Against | Ratio or figure | Target | Reached | Context |")
print("|---|---|---|---|---|---|---|")
for what, ours_text, against, ratio, target, reached, context in rows:
    print(f"| {what} | {ours_text} | {against} | {ratio:.2f} | {target} | {'yes' if reached else 'no'} | {context} |")
PY
