# Shared by scripts/test and scripts/demo: install what is missing.
# shellcheck shell=bash

KOVLYN_PACKAGES_NATIVE="cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libfmt-dev socat
    libtomlplusplus-dev libmodbus-dev libpaho-mqtt-dev nlohmann-json3-dev mbpoll mosquitto mosquitto-clients"
KOVLYN_PACKAGES_WINDOWS="g++-mingw-w64-i686 wine wine32:i386"
KOVLYN_PACKAGES_BENCH="gnuplot-nox strace"
KOVLYN_PACKAGES_FUZZ="clang-14 libfuzzer-14-dev libclang-rt-14-dev"

# kovlyn_install PACKAGE...: installs the packages that are not installed yet.
# As root it runs apt-get; otherwise it prints the exact command and stops.
kovlyn_install() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local needs_i386=0
    for pkg in "${missing[@]}"; do
        case "$pkg" in *:i386) needs_i386=1 ;; esac
    done
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with:" >&2
        [ $needs_i386 -eq 1 ] && echo "  sudo dpkg --add-architecture i386 &&" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "== Installing: ${missing[*]}"
    if [ $needs_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
}

kovlyn_jobs() {
    nproc 2>/dev/null || echo 2
}
