#!/usr/bin/env bash
# Checks that each given program carries Debian's hardening, read from its
# ELF headers as lintian and hardening-check read them: position independent
# (PIE), RELRO with BIND_NOW, the stack protector and fortified libc calls.
#   bash scripts/check-hardening.sh PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
  missing=()
  header="$(readelf -hW "$program")" || { echo "$program: not an ELF file"; status=1; continue; }
  dynamic="$(readelf -dW "$program")"
  segments="$(readelf -lW "$program")"
  imports="$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')"
  grep -q 'Type: *DYN' <<<"$header" && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || missing+=("PIE")
  grep -q 'GNU_RELRO' <<<"$segments" || missing+=("RELRO (-z relro)")
  grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || missing+=("BIND_NOW (-z now)")
  grep -qx '__stack_chk_fail' <<<"$imports" || missing+=("stack protector (__stack_chk_fail)")
  grep -Eq '^__[a-z_]+_chk$' <<<"$imports" || missing+=("fortified functions (_FORTIFY_SOURCE)")
  if [ ${#missing[@]} -eq 0 ]; then
    echo "$program: hardened ($(grep -Ec '^__[a-z_]+_chk$' <<<"$imports") fortified calls)"
  else
    printf '%s: lacks %s\n' "$program" "$(IFS=,; echo "${missing[*]}" | sed 's/,/, /g')"
    status=1
  fi
done
exit $status
