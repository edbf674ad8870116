#!/usr/bin/env bash
# Runs the wizard's benchmarks side by side on this machine, several runs each, and prints one table:
# our figure, what it is measured against, the ratio and its target (median of the runs, with the
# spread from the fastest to the slowest).
#   image transfer   FetchToFile of 8 MiB from a loopback HTTP server   vs curl -o, same server
#   image check      VerifyImageFileAt of an 8 MiB file                 vs openssl md5, same file
#   first paint      BiosUpgrade.exe start to first page painted        vs a bare one-page wizard
#   tool output      the flash run against a tool printing 100,000 lines (gap, peak working set)
#   fleet health     BiosPublish health over 1,000,000 access log lines     vs grep -c, same file
# Environment: BENCH_RUNS (default 9), BENCH_FLOOD_LINES (100000), BENCH_FLOOD_RUNS (3),
# BENCH_HEALTH_LINES (1000000), BENCH_ONLY (names of the benchmarks to run: transfer check paint
# flood health; all when unset).
# The figures are for reading, never a pass or fail: the script fails only when a benchmark does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs="${BENCH_RUNS:-9}"
flood_lines="${BENCH_FLOOD_LINES:-100000}"
flood_runs="${BENCH_FLOOD_RUNS:-3}"
health_lines="${BENCH_HEALTH_LINES:-1000000}"
only="${BENCH_ONLY:-transfer check paint flood health}"
want() { [[ " $only " == *" $1 "* ]]; }
. scripts/lib.sh
use_wine_prefix benchprefix
bash scripts/setup.sh
if [ "$only" = health ]; then bash scripts/build.sh x86_64 --target BiosPublish >/dev/null
else bash scripts/build.sh x86_64 >/dev/null; fi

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

if want transfer; then
start_file_server "$work/server"
url="http://127.0.0.1:$server_port/bios.bin"
echo "bench: image transfer" >&2
for _ in $(seq 1 "$runs"); do
  seconds=$(curl -sf -o "$work/fetched/curl.bin" -w '%{time_total}' "$url")
  echo "curl_ms $(python3 -c "print($seconds * 1000)")" >> "$samples"
done
cmp -s "$work/fetched/curl.bin" "$work/server/bios.bin" || { echo "bench: curl fetched other bytes" >&2; exit 1; }
bench build/x86_64/fetch_benchmark.exe "$url" "$(winpath "$work/fetched")" "$runs"
fi

if want check; then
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
fi

if want paint; then
echo "bench: first paint" >&2
bench build/x86_64/first_paint.exe warmup 1 "$(winpath "$root/build/x86_64/bare_wizard.exe")"
bench build/x86_64/first_paint.exe warmup 1 "$(winpath "$root/build/x86_64/BiosUpgrade.exe")"
for _ in $(seq 1 "$runs"); do
  bench build/x86_64/first_paint.exe bare 1 "$(winpath "$root/build/x86_64/bare_wizard.exe")"
  bench build/x86_64/first_paint.exe ours 1 "$(winpath "$root/build/x86_64/BiosUpgrade.exe")"
done
fi

if want flood; then
echo "bench: tool output, $flood_lines lines, $flood_runs runs" >&2
for _ in $(seq 1 "$flood_runs"); do
  # On mains with a battery of its own making (the flash checks the battery first).
  sh tests/support/with-power-supply.sh "$work/power" -- "$WINE" build/x86_64/tests/flood_benchmark.exe \
    "$flood_lines" | keep_samples
done
fi

if want health; then
echo "bench: fleet health, $health_lines log lines" >&2
# Combined-format lines as nginx writes them: one in ten a manifest fetch, the rest reports of
# 100,000 tablets (and, for the memory, the same lines from 1,000 tablets).
python3 - "$work" "$health_lines" <<'PY'
import random, sys
work, lines = sys.argv[1], int(sys.argv[2])
for name, tablets in (("fleet", 100000), ("few", 1000)):
    rng = random.Random(31)
    with open(f"{work}/{name}.log", "w") as out:
        for i in range(lines):
            stamp = f"18/Dec/2026:{i // 3600 % 24:02d}:{i // 60 % 60:02d}:{i % 60:02d} +0000"
            if i % 10 == 0:
                out.write(f'10.0.{i % 250}.{i % 199} - - [{stamp}] "GET /bios/update.xml?skq={i} HTTP/1.1" 200 2311 "-" "BiosUpgrade"\n')
                continue
            tablet = rng.randrange(tablets)
            result = "upgrade_error" if rng.random() < 0.004 else ("restart_requested" if rng.random() < 0.9 else "updated")
            out.write(f'10.{tablet >> 16}.{tablet >> 8 & 255}.{tablet & 255} - - [{stamp}] "GET /bios/report?v=1&model=OXA%20Tablet'
                      f'&from=1.09&to=1.10&result={result}&code=1641&share=5&bucket={tablet % 100}&id={tablet * 2654435761:016x}'
                      f' HTTP/1.1" 404 153 "-" "BiosUpgrade"\n')
PY
head -c 65536 /dev/urandom > "$work/vOXA-1.10.bin"
"$WINE" build/x86_64/BiosPublish.exe add "$(winpath "$work/update.xml")" --image "$(winpath "$work/vOXA-1.10.bin")" \
  --version 1.10 --from 1.09@05/20/2025 --date 09/01/2025 --url https://updates.example.com/bios/vOXA-1.10.bin \
  --description en "Longer battery life." --description zh "Longer battery life (zh)." --rollout 5 > /dev/null
: > "$work/empty.log"
# Wall time and peak resident memory of each run, from the kernel's account of the child.
python3 - "$WINE" "$root/build/x86_64/BiosPublish.exe" "$work" "$runs" >> "$samples" <<'PY'
import os, subprocess, sys, time
wine, publish, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def win(path): return "Z:" + path.replace("/", "\\")
# Output to a file: grep stops at the first match when its output is /dev/null.
def measure(command):
    start = time.perf_counter()
    with open(f"{work}/output.txt", "w") as output:
        child = subprocess.Popen(command, stdout=output)
        _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"bench: {command} failed")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024
health = lambda log: [wine, publish, "health", win(f"{work}/update.xml"), win(f"{work}/{log}.log")]
measure(health("empty"))
measure(["grep", "-c", "v=1", f"{work}/fleet.log"])
for _ in range(runs):
    seconds, cpu, _ = measure(["grep", "-c", "v=1", f"{work}/fleet.log"])
    print(f"grep_s {seconds}\ngrep_cpu_s {cpu}")
    seconds, cpu, peak = measure(health("fleet"))
    print(f"health_s {seconds}\nhealth_cpu_s {cpu}\nhealth_fleet_mib {peak}")
    seconds, _, _ = measure(health("empty"))
    print(f"health_empty_s {seconds}")
    _, _, peak = measure(health("few"))
    print(f"health_few_mib {peak}")
PY
fi

python3 - "$samples" "$runs" "$flood_runs" "$flood_lines" "$health_lines" <<'PY'
import statistics, sys
samples, runs, flood_runs, flood_lines, health_lines = sys.argv[1:6]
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
if "fetch_ms" in values: rows.append(("8 MiB transfer over loopback", f"FetchToFile {fetch:.1f} ms ({spread('fetch_ms', 'ms')})",
             f"curl {curl:.1f} ms ({spread('curl_ms', 'ms')})", fetch / curl, "<= 1.10", fetch / curl <= 1.10,
             f"bare WinINet loop {med('wininet_bare_ms'):.1f} ms: {med('wininet_bare_ms') / curl:.2f} x curl"))
ours = med("verify_mibs")
file_ms = med("openssl_file_ms") - med("openssl_start_ms")
openssl = 8.0 / (file_ms / 1000.0) if file_ms > 0 else float("nan")
if "verify_mibs" in values: rows.append(("digest check of an 8 MiB file", f"VerifyImageFile {ours:.0f} MiB/s ({spread('verify_mibs', 'MiB/s')})",
             f"openssl md5 {openssl:.0f} MiB/s", ours / openssl, ">= 0.90", ours / openssl >= 0.90,
             f"system MD5 alone, in memory {med('cng_md5_mibs'):.0f} MiB/s; openssl speed {med('openssl_speed_mibs'):.0f} MiB/s"))
paint, bare = med("ours_ms"), med("bare_ms")
if "ours_ms" in values: rows.append(("start to first page painted", f"BiosUpgrade.exe {paint:.0f} ms ({spread('ours_ms', 'ms')})",
             f"bare wizard {bare:.0f} ms ({spread('bare_ms', 'ms')})", paint / bare, "<= 1.50", paint / bare <= 1.50, ""))
gap, peak, image = med("flood_gap_ms"), med("flood_peak_ws_mib"), med("image_mib")
if "flood_gap_ms" in values: rows.append((f"{int(flood_lines):,} tool output lines", f"longest gap {gap:.0f} ms ({spread('flood_gap_ms', 'ms')})",
             f"stand-in to a file {med('flood_file_s'):.1f} s", gap, "<= 50 ms", gap <= 50,
             f"flash run {med('flood_wall_s'):.1f} s; lines shown {med('flood_lines_shown'):.0f}"))
if "flood_peak_ws_mib" in values: rows.append(("", f"peak working set {peak:.1f} MiB ({spread('flood_peak_ws_mib', 'MiB')})",
             f"image {image:.0f} MiB + 16 MiB", peak, f"<= {image + 16:.0f} MiB", peak <= image + 16,
             f"at the first line {med('flood_first_line_ws_mib'):.1f} MiB; painted wizard {med('ours_ws_mib'):.1f} MiB, "
             f"bare wizard {med('bare_ws_mib'):.1f} MiB"))
health, grep = med("health_s"), med("grep_s")
if "health_s" in values: rows.append((f"health over {int(health_lines):,} log lines",
             f"BiosPublish health {health:.2f} s ({spread('health_s', 's')})",
             f"grep -c {grep:.2f} s ({spread('grep_s', 's')})", health / grep, "<= 3.00", health / grep <= 3.00,
             f"processor time {med('health_cpu_s'):.2f} s against {med('grep_cpu_s'):.2f} s; "
             f"health on an empty log (Wine start, manifest) {med('health_empty_s'):.2f} s; peak memory "
             f"{med('health_fleet_mib'):.0f} MiB for 100,000 tablets, {med('health_few_mib'):.0f} MiB for 1,000"))

print()
print(f"Benchmarks, median of {runs} runs ({flood_runs} for the tool output), spread in brackets")
print()
print("| What | Ours | Against | Ratio or figure | Target | Reached | Context |")
print("|---|---|---|---|---|---|---|")
for what, ours_text, against, ratio, target, reached, context in rows:
    print(f"| {what} | {ours_text} | {against} | {ratio:.2f} | {target} | {'yes' if reached else 'no'} | {context} |")
PY
