#!/usr/bin/env bash
# kovlyn-gateway end to end, with clients no one here wrote: mbpoll reads and
# writes over Modbus TCP, a mosquitto broker started here carries the MQTT
# side (mosquitto_sub, mosquitto_pub). Two channels, each with its own plc3sim
# on a pty; one simulator is stopped and started again under the running
# gateway. Every wait is for a condition, with a generous bound.
#
# usage: gateway_e2e_test.sh KOVLYN-GATEWAY PLC3SIM
set -u
GW=$1
SIM=$2

MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)
for tool in mbpoll mosquitto_sub mosquitto_pub "$MOSQUITTO"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/test installs it)"; exit 1; }
done

W=$(mktemp -d /tmp/kovgw-e2e.XXXXXX)
declare -A PIDS=()
declare -a CLIENTS=()
failures=0

cleanup() {
    for name in "${!PIDS[@]}"; do
        kill -TERM "${PIDS[$name]}" 2>/dev/null
    done
    for name in "${!PIDS[@]}"; do
        wait "${PIDS[$name]}" 2>/dev/null
    done
    if [ "$failures" -ne 0 ]; then
        echo "--- gateway log"; cat "$W/gw.log" 2>/dev/null | tail -60
        echo "--- mqtt"; grep -v /gateway/counters "$W/mqtt.log" 2>/dev/null | tail -40
    fi
    [ -n "${KEEP:-}" ] && echo "kept $W" || rm -rf "$W"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# wait_until SECONDS COMMAND...: true once COMMAND succeeds.
wait_until() {
    local limit=$(( $1 * 10 )) i=0
    shift
    while [ $i -lt $limit ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# A TCP port nothing listens on now.
free_port() {
    local p
    for _ in $(seq 100); do
        p=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

start_sim() { # NAME STATION
    rm -f "$W/$1"
    "$SIM" --pty --station "$2" --link "$W/$1" --trace --trace-file "$W/$1.trace" >"$W/$1.out" 2>&1 &
    PIDS[$1]=$!
    wait_until 10 test -e "$W/$1" || fail "simulator $1 did not start"
}
stop_sim() { # NAME
    kill -TERM "${PIDS[$1]}"
    wait "${PIDS[$1]}" 2>/dev/null
    unset "PIDS[$1]"
}

# mb ARGS...: one mbpoll request at PDU addresses; prints the values, one a line.
mb() { mbpoll -m tcp -p "$MB_PORT" -a 1 -0 -1 -o 3 "$@" 127.0.0.1 2>&1; }
# mb_write "OPTIONS" VALUES...: one write request.
mb_write() {
    local options=$1
    shift
    # shellcheck disable=SC2086
    mbpoll -m tcp -p "$MB_PORT" -a 1 -0 -1 -o 3 $options 127.0.0.1 -- "$@" 2>&1
}
mb_values() { mb "$@" | sed -n 's/^\[[0-9]*\]:[[:space:]]*//p' | tr '\n' ' ' | sed 's/ $//'; }
reads_as() { # EXPECTED ARGS...
    local expected=$1
    shift
    [ "$(mb_values "$@")" = "$expected" ]
}
answers_exception() { # TEXT ARGS...
    local text=$1
    shift
    mb "$@" | grep -qi "$text"
}
mqtt_has() { grep -E -q "$1" "$W/mqtt.log"; }
# mqtt_since MARK PATTERN: a message after the first MARK lines of the log.
mqtt_since() { tail -n +"$(( $1 + 1 ))" "$W/mqtt.log" | grep -E -q "$2"; }
mqtt_mark() { wc -l <"$W/mqtt.log"; }
start_sub() {
    mosquitto_sub -h 127.0.0.1 -p "$MQTT_PORT" -v -t 'kovlyn/e2e/#' >>"$W/mqtt.log" 2>&1 &
    PIDS[sub]=$!
}
stop_pid() { # NAME
    kill -TERM "${PIDS[$1]}" 2>/dev/null
    wait "${PIDS[$1]}" 2>/dev/null
    unset "PIDS[$1]"
}
start_broker() {
    "$MOSQUITTO" -c "$W/mosquitto.conf" >>"$W/mosquitto.log" 2>&1 &
    PIDS[mosquitto]=$!
    wait_until 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$MQTT_PORT" || fail "mosquitto did not start on port $MQTT_PORT"
}
trace_has() { grep -E -q "$2" "$W/$1.trace"; }
# sim_get SIM POINT: the value in the simulator's table (its control socket).
sim_get() { "$SIM" get "$2" --control "$W/$1" 2>&1; }
sim_has() { [ "$(sim_get "$1" "$2")" = "$3" ]; }

# --- the broker, the simulators, the gateway -------------------------------
MQTT_PORT=$(free_port)
MB_PORT=$(free_port)
cat >"$W/mosquitto.conf" <<EOF
listener $MQTT_PORT 127.0.0.1
allow_anonymous true
persistence false
EOF
start_broker

start_sim simA 5
start_sim simB 7

cat >"$W/gw.toml" <<EOF
[gateway]
id = "e2e"
status_file = "$W/status.json"
status_interval_ms = 500

[modbus]
listen = "127.0.0.1"
port = $MB_PORT
float_word_order = "high_first"

[mqtt]
broker = "tcp://127.0.0.1:$MQTT_PORT"
heartbeat_ms = 1000

[[channel]]
name = "lineA"
port = "$W/simA"
timeout_ms = 300
reopen_first_ms = 200
reopen_max_ms = 1000
station_first_ms = 200
station_max_ms = 1000

[[channel.point]]
name = "n12"
address = "05N0070012"
interval_ms = 200
register = 0

[[channel.point]]
name = "n13"
address = "05N0070013"
interval_ms = 200
register = 1

[[channel.point]]
name = "f2"
address = "05F0080002"
interval_ms = 200
register = 10

[[channel.point]]
name = "b1_5"
address = "05B003000105"
interval_ms = 200
coil = 0

[[channel.point]]
name = "b1_1"
address = "05B003000101"
interval_ms = 200
coil = 1

[[channel.point]]
name = "n20"
address = "05N0070020"
interval_ms = 200
register = 20
read_only = true

[[channel.point]]
name = "t3acc"
address = "05T00400032"
interval_ms = 200
register = 21

[[channel.point]]
name = "n999"
address = "05N0070999"
interval_ms = 200
register = 40

[[channel.point]]
name = "n1000"
address = "05N0071000"
interval_ms = 200
register = 41

[[channel.point]]
name = "ghost"
address = "09N0070000"
interval_ms = 200
register = 30

[[channel]]
name = "lineB"
port = "$W/simB"
timeout_ms = 300

[[channel.point]]
name = "n5"
address = "07N0070005"
interval_ms = 200
register = 100

[[channel.point]]
name = "f4"
address = "07F0080004"
interval_ms = 200
register = 110
gain = 2.0

[[channel.point]]
name = "n9"
address = "N7:9"
station = 7
interval_ms = 200
register = 102
EOF

: >"$W/mqtt.log"
start_sub

"$GW" "$W/gw.toml" 2>"$W/gw.log" </dev/null &
PIDS[gw]=$!
GW_PID=$!

wait_until 30 reads_as 12 -r 0 || fail "the gateway never served N7:12 on register 0"
wait_until 30 reads_as 5 -r 100 || fail "the gateway never served channel B's N7:5 on register 100"

# --- Modbus reads: integers, floats, bits, read-only inputs, both channels --
while IFS='|' read -r what args expected; do
    [ -z "$what" ] && continue
    # shellcheck disable=SC2086
    got=$(mb_values $args)
    [ "$got" = "$expected" ] && pass "read $what = $got" || fail "read $what: expected '$expected', got '$got'"
done <<'EOF'
two words N7:12 N7:13 from one block|-r 0 -c 2|12 13
a float F8:2 in two registers, high word first|-t 4:float -B -r 10|3
bit 5 and bit 1 of B3:1 (= 2) as coils|-t 0 -r 0 -c 2|0 1
a read-only word among the input registers|-t 3 -r 20|20
the timer T4:3 ACC|-r 21|15
a word of the second channel's station 7|-r 100|5
a float of the second channel|-t 4:float -B -r 110|6
N7:9 of station 7, configured in the conventional form|-r 102|9
EOF

answers_exception "illegal data address" -r 2 && pass "an unmapped register is an illegal data address" ||
    fail "register 2 is not mapped but was not refused: $(mb -r 2)"
answers_exception "illegal data address" -t 4 -r 20 && pass "a read-only point is not a holding register" ||
    fail "register 20 is read-only but answered as a holding register"

# --- A point the controller refuses does not spoil its block neighbour -------
# N7 ends at element 999: the block N7:999..1000 is refused, then each is read alone.
wait_until 15 reads_as 999 -r 40 && pass "N7:999 served though its block neighbour N7:1000 does not exist" ||
    fail "N7:999 not served: $(mb -r 40)"
answers_exception "target device failed to respond" -r 41 && pass "N7:1000 (no such element): exception 0x0B" ||
    fail "N7:1000 does not exist but answered: $(mb -r 41)"
[ "$(grep -c "read of point 'n1000' (05N0071000) refused" "$W/gw.log")" -eq 1 ] &&
    pass "the refusal is logged once" || fail "refusal log: $(grep refused "$W/gw.log" | head -5)"

# --- Several clients at once ------------------------------------------------
for k in 1 2 3 4 5 6; do
    (for _ in 1 2 3; do reads_as "12 13" -r 0 -c 2 || exit 1; done) &
    CLIENTS[k]=$!
done
together=0
for k in 1 2 3 4 5 6; do
    wait "${CLIENTS[k]}" || together=1
done
[ $together -eq 0 ] && pass "six clients at once, each served" || fail "concurrent clients were not all served"

# --- A silent station is held back; its neighbours are still served ---------
wait_until 15 answers_exception "target device failed to respond" -r 30 &&
    pass "station 09 (absent): exception 0x0B" || fail "station 09 is absent but register 30 answered: $(mb -r 30)"
steady=0
for _ in $(seq 10); do
    reads_as 12 -r 0 || steady=1
    sleep 0.2
done
[ $steady -eq 0 ] && pass "station 05 served throughout while 09 is held back" ||
    fail "station 05 suffered from the silent station 09"

# --- Modbus writes go to the controller -----------------------------------
while IFS=';' read -r what args value trace readback point held; do
    [ -z "$what" ] && continue
    out=$(mb_write "$args" "$value")
    if ! echo "$out" | grep -q "Written"; then
        fail "write $what: $out"
        continue
    fi
    wait_until 5 trace_has simA "$trace" && pass "write $what reached the controller" ||
        fail "write $what: no '$trace' in the simulator"
    sim_has simA "$point" "$held" && pass "write $what: the simulator holds $held" ||
        fail "write $what: the simulator holds $(sim_get simA "$point"), expected $held"
    # shellcheck disable=SC2086
    wait_until 10 reads_as "$readback" $args && pass "write $what reads back" ||
        fail "write $what reads back as '$(mb_values $args)', expected '$readback'"
done <<'EOF'
of a negative word (0xFFFB) to N7:13;-r 1;65531;write N7:13 count=1 .*\[65531\] \| sts=0x00;65531 (-5);05N0070013;-5
of a float to F8:2;-t 4:float -B -r 10;-12.5;write F8:2 count=1 .*\[-12.5\] \| sts=0x00;-12.5;05F0080002;-12.5
of a coil to B3:1/5;-t 0 -r 0;1;B3:1 set=0x0020;1;05B003000105;1
EOF
mb_write "-r 20" 7 | grep -qi "illegal data address" && pass "a read-only point takes no write" ||
    fail "a read-only point took a write"

# --- MQTT: values, quality and time; writes and their results --------------
wait_until 20 mqtt_has '^kovlyn/e2e/05/n12 \{"quality":"good","time":"[0-9T:.-]+Z","value":12\}' &&
    pass "MQTT: N7:12 published as good with its time" || fail "MQTT: no good value of n12"
wait_until 10 mqtt_has '^kovlyn/e2e/07/f4 \{"quality":"good",.*"value":12\.0' &&
    pass "MQTT: scaled float of the second channel" || fail "MQTT: f4 (F8:4 = 6.0, gain 2) not published as 12.0"
mqtt_has '^kovlyn/e2e/gateway/status online' && pass "MQTT: gateway online" || fail "MQTT: no online status"

mosquitto_pub -h 127.0.0.1 -p "$MQTT_PORT" -t kovlyn/e2e/05/n12/set -m 4321
wait_until 15 mqtt_has '^kovlyn/e2e/05/n12/result \{"ok":true,.*"value":4321' &&
    pass "MQTT: write result published" || fail "MQTT: no result of the write to n12"
wait_until 5 trace_has simA 'write N7:12 count=1 .*\[4321\] \| sts=0x00' && pass "MQTT: the write reached the controller" ||
    fail "MQTT: write of 4321 to N7:12 not in the simulator"
sim_has simA 05N0070012 4321 || fail "MQTT: the simulator holds $(sim_get simA 05N0070012) in N7:12, expected 4321"
wait_until 10 mqtt_has '^kovlyn/e2e/05/n12 \{"quality":"good",.*"value":4321\}' &&
    pass "MQTT: the new value is published" || fail "MQTT: n12 never showed 4321"
mosquitto_pub -h 127.0.0.1 -p "$MQTT_PORT" -t kovlyn/e2e/05/n20/set -m 1
wait_until 10 mqtt_has '^kovlyn/e2e/05/n20/result \{"error":"the point is read-only","ok":false' &&
    pass "MQTT: a write to a read-only point is refused" || fail "MQTT: no refusal for n20"

# A value changed in the controller reaches both sides.
"$SIM" set 07N0070005 555 --control "$W/simB" >/dev/null
wait_until 10 mqtt_has '^kovlyn/e2e/07/n5 \{"quality":"good",.*"value":555\}' &&
    pass "MQTT: a value changed in the controller is published" || fail "MQTT: n5 never showed 555"
wait_until 10 reads_as 555 -r 100 && pass "Modbus: the changed value is served" || fail "Modbus: register 100 is $(mb_values -r 100)"

count_n5() { [ "$(grep -c '^kovlyn/e2e/07/n5 {"quality":"good",.*"value":555}' "$W/mqtt.log")" -ge "$1" ]; }
wait_until 10 count_n5 3 && pass "MQTT: an unchanged value is published again at the heartbeat" ||
    fail "MQTT: n5 was not repeated at the heartbeat"

# --- The broker goes away and comes back -----------------------------------
mark=$(mqtt_mark)
stop_pid sub
stop_pid mosquitto
wait_until 20 grep -q "MQTT: connection to .* lost" "$W/gw.log" && pass "MQTT: the lost broker is noticed" ||
    fail "MQTT: the gateway did not notice the broker going away"
start_broker
start_sub
wait_until 30 mqtt_since "$mark" '^kovlyn/e2e/gateway/status online' &&
    wait_until 10 mqtt_since "$mark" '^kovlyn/e2e/05/n12 \{"quality":"good"' &&
    pass "MQTT: reconnected, online and every value again" || fail "MQTT: no reconnect to the restarted broker"

# --- Faults: the simulator of channel A stops, then comes back --------------
mark=$(mqtt_mark)
stop_sim simA
wait_until 20 answers_exception "target device failed to respond" -r 0 &&
    pass "a stopped controller: Modbus answers exception 0x0B" || fail "no exception 0x0B after the simulator stopped: $(mb -r 0)"
answers_exception "target device failed to respond" -r 1 -c 1 || fail "N7:13 was served though its controller is gone"
reads_as 555 -r 100 && pass "the other channel is still served" || fail "channel B suffered from channel A's fault: $(mb -r 100)"
wait_until 20 mqtt_since "$mark" '^kovlyn/e2e/05/n12 \{"error":"[^"]+","quality":"bad"' &&
    pass "MQTT: quality bad" || fail "MQTT: n12 never turned bad"
mark=$(mqtt_mark)
start_sim simA 5
wait_until 30 reads_as 12 -r 0 && pass "the simulator is back: values served again" ||
    fail "not served after the simulator came back: $(mb -r 0)"
wait_until 20 mqtt_since "$mark" '^kovlyn/e2e/05/n12 \{"quality":"good",.*"value":12\}' &&
    pass "MQTT: quality good again" || fail "MQTT: n12 never turned good again"

# --- Status: counters per channel, station and client ----------------------
# The file is renewed every status_interval_ms: wait for one written after the reopen.
status_shows_all() {
    status=$("$GW" --status "$W/gw.toml" 2>&1) &&
        echo "$status" | grep -q '"name": "lineA"' && echo "$status" | grep -q '"station": "07"' &&
        echo "$status" | grep -q '"address": "127.0.0.1"' && echo "$status" | grep -q '"opens": [2-9]' &&
        echo "$status" | tr -d ' \n' | grep -q '"held_back_ms":[1-9][0-9]*,"last_error":"failed:[^"]*","reads":[0-9]*,"station":"09"'
}
if wait_until 10 status_shows_all; then
    pass "--status shows channels, stations, clients and the reopened port"
else
    fail "--status: $("$GW" --status "$W/gw.toml" 2>&1)"
fi

# --- SIGTERM: clean stop, a last MQTT state --------------------------------
mark=$(mqtt_mark)
kill -TERM "$GW_PID"
stopped=1
for _ in $(seq 100); do
    kill -0 "$GW_PID" 2>/dev/null || { stopped=0; break; }
    sleep 0.1
done
if [ $stopped -ne 0 ]; then
    fail "the gateway did not stop within 10 s of SIGTERM"
else
    wait "$GW_PID"
    rc=$?
    unset "PIDS[gw]"
    [ $rc -eq 0 ] && pass "SIGTERM: exit 0" || fail "SIGTERM: exit $rc"
fi
wait_until 10 mqtt_since "$mark" '^kovlyn/e2e/gateway/status offline' && pass "MQTT: offline at the stop" ||
    fail "MQTT: no offline"
mqtt_since "$mark" '^kovlyn/e2e/07/n5 \{"error":"the gateway stopped","quality":"bad"' &&
    pass "MQTT: last state published" || fail "MQTT: no last state of n5"
answers_exception "connection refused\|connexion\|failed" -r 100 && pass "the Modbus port is closed" ||
    fail "the Modbus port still answers"
grep -q "port closed" "$W/gw.log" || fail "the log does not say the ports were closed"

# --- Started without standard descriptors, then killed: the last will ------
# Started by a supervisor with no standard descriptors, logging at debug level
# (a line for every client and driver message): it must run and serve as usual.
sed 's/^status_interval_ms = 500$/status_interval_ms = 500\nlog_level = "debug"/' "$W/gw.toml" >"$W/debug.toml"
mark=$(mqtt_mark)
"$GW" "$W/debug.toml" <&- >&- 2>&- &
PIDS[gw]=$!
wait_until 30 reads_as 12 -r 0 && pass "started with stdin, stdout and stderr closed: it runs and serves" ||
    fail "with closed standard descriptors: $(mb -r 0)"
wait_until 10 mqtt_since "$mark" '^kovlyn/e2e/gateway/status online' || fail "MQTT: second start not online"
mark=$(mqtt_mark)
kill -KILL "${PIDS[gw]}"
wait "${PIDS[gw]}" 2>/dev/null
unset "PIDS[gw]"
wait_until 10 mqtt_since "$mark" '^kovlyn/e2e/gateway/status offline' && pass "MQTT: the last will says offline" ||
    fail "MQTT: no offline from the last will after SIGKILL"

# --- Configuration errors: reported, nothing started -----------------------
sed 's/address = "05N0070013"/address = "05X0070013"/; s/^interval_ms = 200$/interval_ms = "fast"/' \
    "$W/gw.toml" >"$W/bad.toml"
"$GW" "$W/bad.toml" >"$W/bad.out" 2>&1
rc=$?
[ $rc -eq 2 ] && pass "a bad file exits with 2" || fail "a bad file exits with $rc"
grep -q "bad.toml:[0-9]*:[0-9]*: channel 'lineA' point 1: key 'interval_ms': expected an integer 10..86400000" "$W/bad.out" &&
    pass "a bad value is named with line and column" || fail "bad value message: $(cat "$W/bad.out")"
grep -q "nothing was started" "$W/bad.out" || fail "the refusal does not say nothing was started"
grep -q "listening\|polling" "$W/bad.out" && fail "a bad file started part of the gateway"
"$GW" --check "$W/gw.toml" >"$W/check.out" 2>&1 && grep -q "2 channels, 13 points: fine" "$W/check.out" &&
    pass "--check accepts the good file" || fail "--check: $(cat "$W/check.out")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all gateway end-to-end checks passed"
