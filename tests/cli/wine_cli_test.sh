#!/usr/bin/env bash
# kovlyn.exe under Wine: the banner, a rejected address, and (when
# scripts/wine-tests serves plc3sim behind COM ports) a write, a read back and
# a missing point, and reads and writes on COM10 and COM12. Usage: wine_cli_test.sh PATH/kovlyn.exe
set -u
exe=$1
fail=0
check() { # check NAME EXPECTED_EXIT PATTERN ARGS...
    local name=$1 want=$2 pattern=$3
    shift 3
    local out rc
    out=$(wine "$exe" "$@" 2>&1)
    rc=$?
    if [ "$rc" -ne "$want" ] || ! grep -q -- "$pattern" <<<"$out"; then
        echo "FAIL $name: exit $rc (want $want), output:"
        echo "$out"
        fail=1
    else
        echo "ok   $name"
    fi
}
check info 0 "K O V L Y N" info
check parse-column 1 "column 9: found the end of the text" parse 05N007001
check usage 64 "" read
check missing-port 2 "port COM77 does not exist" read COM77 05N0070001
if [ -z "${KOVLYN_TEST_COM:-}" ]; then
    echo "no simulator behind a COM port (KOVLYN_TEST_COM unset): port checks skipped"
    [ $fail -eq 0 ] && exit 77
    exit 1
fi
check write 0 "N7:987 <- -4321 (0xEF1F)" write "$KOVLYN_TEST_COM" 05N0070987 -4321
check read 0 "N7:987 = -4321 (0xEF1F)" read "$KOVLYN_TEST_COM" 05N0070987
check float-write 0 "F8:290 <- -0.5" write "$KOVLYN_TEST_COM" 05F0080290 -0.5
check float-read 0 "F8:290 = -0.5" read "$KOVLYN_TEST_COM" 05F0080290
check missing 1 "STS 0x50: addressing problem" read "$KOVLYN_TEST_COM" 05N0090000
# The driver's trace, switched on by kovlyn.exe and read back decoded.
check trace 0 "<- frame 5->8 reply sts 0x00" read "$KOVLYN_TEST_COM" 05N0070987 --trace
check conventional 0 '"point":"N7:987","address":"N7:987","value":-4321' read "$KOVLYN_TEST_COM" N7:987 --station 5 --json
# The probe reads the driver's wire trace, which the program sets up through its own environment.
check detect 0 "the interface acknowledged" detect "$KOVLYN_TEST_COM" --no-stations
# Ports above 9, by their plain names.
for com in ${KOVLYN_TEST_HIGH_COMS:-}; do
    check "read-$com" 0 "N7:12 = 12 (0x000C)" read "$com" 05N0070012
    check "write-$com" 0 "N7:40 <- 4040" write "$com" 05N0070040 4040
done
exit $fail
