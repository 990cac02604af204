#!/usr/bin/env bash
# Turns the raw figures of scripts/bench into results.md and the chart.
#   bench/report.sh WORK_DIR RESULTS_MD CHART_PNG
# WORK_DIR holds linux.tsv and wine.tsv (rows of line_bench), calls.tsv
# (case, baud, system calls per transaction) and pure.txt (Google Benchmark).
set -euo pipefail
work=$1 out=$2 chart=$3

{
    echo "# Benchmark results"
    echo
    # When and where the figures were taken: written by scripts/bench as it starts.
    if [ -f "$work/machine.txt" ]; then
        cat "$work/machine.txt"
    else
        echo "Written by \`scripts/bench\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
    fi
    echo
    echo "Each row: transactions through \`KovMain\` against plc3sim on a pty, one after another."
    echo "*Wire efficiency* is the ideal time of the bytes exchanged (request frame, DLE ACK, reply"
    echo "frame, DLE ACK; 10 bits a byte, counted on the line) over the measured time per transaction."
    echo "*CPU* is the user and system time of the host thread that calls the driver (getrusage"
    echo "RUSAGE_THREAD; GetThreadTimes under Wine). *Calls* are the system calls of that thread per"
    echo "transaction (strace -c, opening and closing subtracted); *waits* the times that thread gave up"
    echo "the processor per transaction (voluntary context switches). The Wine columns run kovlyn.dll"
    echo "under Wine with plc3sim behind COM7; their wire bytes are those counted on Linux."
    echo
    echo "| Transaction | Line | tx/s | median ms | p99 ms | CPU µs | calls | waits | wire eff. | Wine tx/s | Wine median ms | Wine CPU µs | Wine wire eff. |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    awk -F'\t' '
        function name(k) {
            if (k == "read1") return "1-word read"
            if (k == "read120") return "120-word read"
            if (k == "float60") return "60-float read"
            if (k == "bit1") return "1-bit write"
            if (k == "write120") return "120-word write"
            return k
        }
        function eff(e) { return e > 0 ? sprintf("%.3f", e) : "-" }
        FILENAME ~ /calls/ { calls[$1 "/" $2] = $3; next }
        FILENAME ~ /wine/ && $1 == "wine" { w[$2 "/" $3] = sprintf("%s | %s | %s | %s", $6, $7, $9, eff($11)); next }
        FILENAME ~ /linux/ && $1 == "linux" { key[++n] = $2 "/" $3; row[n] = $0 }
        END {
            for (i = 1; i <= n; ++i) {
                split(row[i], f, "\t")
                k = key[i]
                fail = f[5] > 0 ? sprintf(" (%d failed)", f[5]) : ""
                line = (f[3] == 0) ? "unpaced" : f[3]
                c = (k in calls) ? calls[k] : "-"
                wine = (k in w) ? w[k] : "- | - | - | -"
                printf "| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name(f[2]), fail, line, f[6], f[7], f[8], f[9], c, f[12], eff(f[11]), wine
            }
        }' "$work/calls.tsv" "$work/wine.tsv" "$work/linux.tsv"
    echo
    echo "Pacing of the simulator itself: the 120-word read's request frame written at once to the"
    echo "pty and its answer read as it comes, no driver in between; ideal over measured is 1.0 for"
    echo "exact pacing of both directions, above 1.0 where the received bytes are not paced."
    echo
    echo "| Line | bytes | measured | ideal | ideal / measured |"
    echo "|---|---:|---:|---:|---:|"
    awk -F'\t' '$1 == "pacing" {printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6}' "$work/linux.tsv"
    echo
    echo "Pure paths (Google Benchmark, \`build-bench/bench/pure_bench\`):"
    echo
    echo '```'
    grep -E '^(Benchmark|-{5}|[A-Z][A-Za-z0-9]+ )' "$work/pure.txt" || true
    echo '```'
    echo
    echo "![wire efficiency](wire-efficiency.png)"
} > "$out"

# The chart: wire efficiency by transaction, one bar per line speed.
awk -F'\t' '$1 == "linux" && $3 > 0 { e[$2 "/" $3] = $11; if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
    END {
        print "# case 9600 19200 57600"
        for (i = 1; i <= n; ++i) {
            c = order[i]
            printf "%s %s %s %s\n", c, e[c "/9600"] + 0, e[c "/19200"] + 0, e[c "/57600"] + 0
        }
    }' "$work/linux.tsv" > "$work/chart.dat"
gnuplot <<GNUPLOT
set terminal pngcairo size 800,450 noenhanced font ",10"
set output "$chart"
set title "Wire efficiency by transaction and line speed (Linux, plc3sim on a pty)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set ylabel "ideal line time / measured time"
set yrange [0:1.1]
set grid ytics
set key outside right top title "baud"
plot "$work/chart.dat" using 2:xtic(1) title "9600", "" using 3 title "19200", "" using 4 title "57600"
GNUPLOT
