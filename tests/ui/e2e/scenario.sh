#!/bin/bash
# The local program of the window tests. KELP_E2E_SCENARIO picks what it
# does; KELP_E2E_DIR is where it leaves its traces for the test to read.
out=$KELP_E2E_DIR
case "$KELP_E2E_SCENARIO" in
colors)
    # Red from row 2, column 5; direct blue at row 4 from column 0; palette
    # green (46) at row 6 from column 10; each ten cells wide.
    printf '\e[?25l\e[2J\e[3;6H\e[41m          \e[0m'
    printf '\e[5;1H\e[48;2;0;0;255m          \e[0m'
    printf '\e[7;11H\e[48;5;46m          \e[0m'
    touch "$out/ready"
    exec sleep 1000
    ;;
keys)
    stty raw -echo
    touch "$out/ready"
    exec cat > "$out/keys"
    ;;
size)
    touch "$out/ready"
    while :; do
        stty size > "$out/size.tmp" && mv "$out/size.tmp" "$out/size"
        sleep 0.1
    done
    ;;
restart)
    echo started >> "$out/starts"
    sleep 0.3
    exit 0
    ;;
close)
    touch "$out/ran"
    sleep 0.5
    exit 0
    ;;
drain)
    # Output throughput, as the terminals a user would pick instead are
    # measured: how long cat takes to hand the stream over, then the end.
    s=$(date +%s%N)
    cat "$KELP_E2E_STREAM"
    e=$(date +%s%N)
    echo $((e - s)) > "$out/drain"
    exit 0
    ;;
quiet)
    touch "$out/ready"
    exec sleep 1000
    ;;
urandom)
    touch "$out/ready"
    exec cat /dev/urandom
    ;;
clears)
    # Screen clears as fast as the window takes them, then the end.
    touch "$out/ready"
    timeout "$KELP_E2E_SECONDS" yes $'\e[2J'
    touch "$out/ended"
    exit 0
    ;;
interrupt)
    # Once a first key came through, a flood that Ctrl+C ends; then a violet
    # block at the top left. The shell itself lives on through the signal.
    stty raw -echo
    touch "$out/ready"
    head -c 1 > "$out/warm"
    stty -raw isig -echo
    trap ':' INT
    touch "$out/flooding"
    yes $'\e[2J'
    printf '\e[0m\e[2J\e[H\e[48;5;93m          \e[0m'
    exec sleep 1000
    ;;
unread)
    # Takes its warm-up keys, then never reads again: what is pasted
    # meanwhile waits in the terminal. As soon as a pasted line waits there (read -t 0
    # looks without taking it), a violet block shows whether the window
    # still draws; the program ends once the test leaves "finish".
    stty raw -echo
    touch "$out/ready"
    head -c 1 > "$out/warm"
    # Warm-up keys typed again because the first was slow come before the z
    # that the test types once warm: none is left to pass for a paste.
    until [ "$(head -c 1)" = z ]; do :; done
    stty sane -echo
    touch "$out/waiting"
    until read -t 0; do sleep 0.01; done
    printf '\e[0m\e[2J\e[H\e[48;5;93m          \e[0m'
    until [ -e "$out/finish" ]; do sleep 0.05; done
    ;;
esac
