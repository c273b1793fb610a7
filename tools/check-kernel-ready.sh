#!/usr/bin/env bash
# Checks the kernel-ready object of a build (default: build/):
#  - it exports no function but nQOAPAL200_driverEntry;
#  - it leaves nothing undefined but the platform services and the LZ4 block decoder;
#  - the core without its run-time refers to no C or C++ library symbol the run-time does not provide,
#    and never to the plain global operator new/delete;
#  - it has no dynamic initialisers (static objects are built by the init table).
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

if [ $fail -eq 0 ]; then
  echo "check-kernel-ready: $kernel is kernel-ready"
fi
exit $fail
