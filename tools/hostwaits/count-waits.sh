#!/usr/bin/env bash
# Counts what a running host's audio threads do inside the plug-in: contended spin-lock takes
# (a probe on qel::noteSpinWait), heap calls, system calls by kind and switches away (blocked or
# preempted), each kept only when its user stack passes through the plug-in's module, and the
# plug-in's process() time per call and instance. Needs root, perf and a module with symbols
# (copy build/TESK Plus.vst3 where the host scans instead of the stripped install).
#   tools/hostwaits/count-waits.sh PID SECONDS [THREAD-REGEX] [MODULE]
# THREAD-REGEX picks the host's audio threads by name (default: Ardour's "audioengine" and
# "RT-*"); MODULE defaults to ~/.vst3/TESK Plus.vst3/Contents/x86_64-linux/TESK Plus.so.
# The waits are recorded for SECONDS, then the call times for SECONDS more. KEEP=1 keeps perf's
# output (the folder is named on stderr).
set -euo pipefail
pid=${1:?pid}
secs=${2:?seconds}
regex=${3:-'^(audioengine|RT-)'}
module=${4:-$HOME/.vst3/TESK Plus.vst3/Contents/x86_64-linux/TESK Plus.so}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$module" ] || { echo "count-waits: no module at $module" >&2; exit 1; }
nm "$module" 2>/dev/null | grep ' _ZN3qel12noteSpinWaitEv$' >/dev/null || {
    echo "count-waits: $module has no symbols" >&2
    exit 1
}
[ -e /sys/kernel/tracing/uprobe_events ] || mount -t tracefs nodev /sys/kernel/tracing
threads=$(ps -L -o tid=,comm= -p "$pid" | awk -v r="$regex" '$2 ~ r {print $1}' | paste -sd,)
[ -n "$threads" ] || { echo "count-waits: no thread of $pid matches $regex" >&2; exit 1; }

work=$(mktemp -d)
# Probes are set on a path without spaces: a hard link beside the bundle (the same file).
link=$(dirname "$(dirname "$(dirname "$(dirname "$module")")")")/.count-waits-$$.so
ln "$module" "$link"
libc=$(ldd /bin/true | awk '/libc.so/ {print $3}')
cleanup() {
    perf probe -q -d 'probe_countwaits:*' 2>/dev/null || true
    rm -f "$link"
    if [ -n "${KEEP:-}" ]; then
        echo "count-waits: kept $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
perf probe -q -x "$link" -a 'probe_countwaits:spin=_ZN3qel12noteSpinWaitEv'
entry=$(nm "$link" | awk '$3 == "_ZN3qel3vst17CAudioWrapperVST37processERNS0_11ProcessDataE" {print $1}')
# perf takes a raw location as a file offset: the text segment's vaddr minus its offset.
read -r seg_offset seg_vaddr < <(readelf -lW "$link" | awk '$1 == "LOAD" && / R E / {print $2, $3; exit}')
offset=$(printf '0x%x' $((0x$entry - (seg_vaddr - seg_offset))))
perf probe -q -x "$link" -a "probe_countwaits:call_in=$offset this=%di:u64" -a "probe_countwaits:call_out=$offset%return"
for f in malloc calloc realloc free; do perf probe -q -x "$libc" -a "probe_countwaits:$f=$f"; done

events=()
for e in spin malloc calloc realloc free; do events+=(-e "probe_countwaits:$e"); done
perf record -q -o "$work/waits.data" -t "$threads" --call-graph dwarf,4096 -m 512 "${events[@]}" \
    -e raw_syscalls:sys_enter -e sched:sched_switch -- sleep "$secs"
perf record -q -o "$work/calls.data" -t "$threads" -e probe_countwaits:call_in -e probe_countwaits:call_out__return \
    -- sleep "$secs"
perf script -i "$work/waits.data" -F comm,tid,event,trace,ip,sym,dso 2>/dev/null >"$work/waits.txt"
perf script -i "$work/calls.data" -F tid,time,event,trace 2>/dev/null >"$work/calls.txt"
python3 "$here/count_waits.py" "$work/waits.txt" "$work/calls.txt" "$(basename "$module")" "$(basename "$link")"
