#!/usr/bin/env bash
# Checks the kernel-ready object of a build (default: build/):
#  - it exports no function but nQOAPAL200_driverEntry;
#  - it leaves nothing undefined but the platform services and the LZ4 block decoder;
#  - the core without its run-time refers to no C or C++ library symbol the run-time does not provide,
#    and never to the plain global operator new/delete;
#  - it has no dynamic initialisers (static objects are built by the init table);
#  - no instruction uses a floating-point or vector register (the kernel does not save them for it);
#  - no function's stack frame exceeds 2 KiB (the kernel's own warning limit; its stack is 16 KiB), and
#    none grows its frame by a run-time amount.
# The kernel's own module build and modpost run in tools/kmod/check-module.sh.
set -uo pipefail
build=${1:-build}
dir="$build/kernel"
kernel="$dir/vexak_kernel.o"
core="$dir/vexak_core_only.o"
runtime="$dir/vexak_runtime.o"
for f in "$kernel" "$core" "$runtime"; do
  [ -f "$f" ] || { echo "check-kernel-ready: $f is missing (build the vexak_kernel_object target)"; exit 2; }
done
fail=0
platform='^(nQOKAL[0-9]+_|nBDS_|rfCompositeIdleTracker_|LZ4_decompress_safe$)'

exports=$(nm -g --defined-only "$kernel" | awk '$2 ~ /^[TWViu]$/ {print $3}' | grep -v -x 'nQOAPAL200_driverEntry')
if [ -n "$exports" ]; then
  echo "check-kernel-ready: functions exported besides nQOAPAL200_driverEntry:"
  echo "$exports" | c++filt | sed 's/^/  /'
  fail=1
fi

undefined=$(nm -u "$kernel" | awk '{print $2}' | grep -v -E "$platform")
if [ -n "$undefined" ]; then
  echo "check-kernel-ready: undefined symbols outside the platform services:"
  echo "$undefined" | c++filt | sed 's/^/  /'
  fail=1
fi

provided=$(nm -g --defined-only "$runtime" | awk '{print $3}' | grep -v -E '^_Zn[wa]|^_Zd[la]')
core_undefined=$(nm -u "$core" | awk '{print $2}' | grep -v -E "$platform")
foreign=$(comm -23 <(echo "$core_undefined" | sort -u) <(echo "$provided" | sort -u) | grep -v '^$')
if [ -n "$foreign" ]; then
  echo "check-kernel-ready: the core refers to library symbols the run-time does not provide:"
  echo "$foreign" | c++filt | sed 's/^/  /'
  fail=1
fi

if objdump -h "$kernel" | grep -q -E '\.(init_array|ctors|preinit_array)'; then
  echo "check-kernel-ready: the object has dynamic initialisers (.init_array/.ctors)"
  fail=1
fi

# Both read from the disassembly of the object, function by function. objdump takes minutes over the
# object's thousands of sections (one per function); linked into one text section (a throw-away link:
# references left unresolved, nothing runs it) it disassembles in a second, the same instructions with
# only padding between the functions.
linked=$(mktemp "${TMPDIR:-/tmp}/vexak-kernel-ready.XXXXXX") || exit 2
trap 'rm -f "$linked"' EXIT
if ! ld -o "$linked" -static --unresolved-symbols=ignore-all -e nQOAPAL200_driverEntry "$kernel"; then
  echo "check-kernel-ready: $kernel could not be linked for its disassembly"
  exit 2
fi
disassembly=$(objdump -d --no-show-raw-insn "$linked")
fp=$(echo "$disassembly" | awk -F'\t' '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
  NF >= 2 {
    split($2, parts, " "); m = parts[1]
    if ($2 ~ /%[xyz]mm[0-9]|%st(\(|$|,)|%mm[0-7]([^0-9]|$)|%k[0-7]([^0-9]|$)/ ||
        (m ~ /^f/ && m != "fs") || m ~ /^(emms|femms|ldmxcsr|stmxcsr|vldmxcsr|vstmxcsr|vzeroupper|vzeroall)$/ ||
        m ~ /^(xsave|xrstor)/)
      print fn ": " $2
  }' | sort -u)
if [ -n "$fp" ]; then
  echo "check-kernel-ready: floating-point or vector registers used:"
  echo "$fp" | head -40 | c++filt | sed 's/^/  /'
  fail=1
fi

# A frame: the pushes of the prologue, the return address and the fixed "sub $N,%rsp".
frames=$(echo "$disassembly" | awk -F'\t' -v limit=2048 '
  function hex(text,    i, v) { v = 0; for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1; return v }
  function report() { if (fn != "" && frame > limit) printf "%s: %d bytes\n", fn, frame }
  /^[0-9a-f]+ <.*>:$/ { report(); fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); pushes = 0; frame = 8; next }
  NF >= 2 {
    split($2, parts, " "); m = parts[1]; operand = parts[2]
    if (m == "push") { pushes++; if (8 + 8 * pushes > frame) frame = 8 + 8 * pushes }
    # An immediate of 16 digits from 8 up is negative (sign-extended): "add $-128,%rsp" is the short
    # form of "sub $128,%rsp", and "sub $-128,%rsp" gives the 128 bytes back.
    if ((m == "sub" || m == "add") && operand ~ /^\$0x[0-9a-f]+,%rsp$/) {
      digits = substr(operand, 4, index(operand, ",") - 4)
      negative = length(digits) == 16 && substr(digits, 1, 1) ~ /[89a-f]/
      n = 0
      if (m == "sub" && !negative) n = hex(digits)
      if (m == "add" && negative) { n = 0; for (i = 1; i <= 16; i++) n = n * 16 + 15 - (index("0123456789abcdef", substr(digits, i, 1)) - 1); n = n + 1 }
      if (8 + 8 * pushes + n > frame) frame = 8 + 8 * pushes + n
    } else if (m == "sub" && operand ~ /,%rsp$/) {
      printf "%s: frame grown by a run-time amount (%s)\n", fn, $2
    }
  }
  END { report() }' | sort -u)
if [ -n "$frames" ]; then
  echo "check-kernel-ready: stack frames over 2 KiB:"
  echo "$frames" | c++filt | sed 's/^/  /'
  fail=1
fi

if [ $fail -eq 0 ]; then
  echo "check-kernel-ready: $kernel is kernel-ready"
fi
exit $fail
