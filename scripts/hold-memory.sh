#!/usr/bin/env bash
# Holds the host's memory but for what is to be left free, to run the suite
# as on a small machine: hold-memory.sh [<MB left available>] (1536 when not
# given). It takes memory in 64 MB blocks, writing every page so that each
# is really resident (there is no swap to move them to), until the kernel's
# MemAvailable is down to the figure, says how much it holds, and then waits
# until it is killed. It takes what it holds once, at its start: memory the
# suite later uses comes out of what is left, as it would on the small
# machine.
#
#   scripts/hold-memory.sh 1536 & holder=$!
#   make test JOBS=$(( 3 * $(nproc) ))
#   kill "$holder"
#
# The kill ends it with 0; should the kernel run out of memory and kill the
# holder itself (the largest process), `wait "$holder"` says 137 instead: the
# run then had more memory than it was meant to.
set -euo pipefail
leave_mb=${1:-1536}
exec python3 - "$leave_mb" <<'EOF'
import signal, sys, time

leave_mb = int(sys.argv[1])
block = 64 << 20
page = 4096


def available_mb():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    sys.exit("no MemAvailable in /proc/meminfo")


held = []
while available_mb() > leave_mb + block // (1 << 20):
    b = bytearray(block)
    b[::page] = b"\1" * (block // page)  # a byte on every page
    held.append(b)
print(f"holding {len(held) * 64} MB; {available_mb()} MB left available", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    time.sleep(3600)
EOF
