#!/usr/bin/env bash
# Fuzzes every parser of outside data with libFuzzer (clang, ASan, UBSan).
#
#   scripts/fuzz.sh [--seconds N] [--seeds] [TARGET...]
#
# Builds the fuzz preset (build/fuzz), then runs each target (all by default:
# dbf dbt mdx key_expr pe_version registry profile charge_dump) for N seconds
# (default 60) from its committed seeds in fuzz/corpus/TARGET and its
# dictionary in fuzz/dict. What a run learns goes to build/fuzz/corpus, a
# crash to build/fuzz/artifacts; the committed seeds are never changed.
# Prints each target's executions; exits 1 when a target crashed.
# --seeds first rewrites the generated seeds (fuzz/corpus/*/generated_*).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
seeds=0
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --seeds) seeds=1; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=(dbf dbt mdx key_expr pe_version registry profile charge_dump)

# clang and its libFuzzer runtime (Debian: libclang-rt-14-dev ships
# libclang_rt.fuzzer), beside what the other builds need.
bash scripts/setup.sh
if ! command -v clang++ >/dev/null || ! clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a |
    grep -q /; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

cmake --preset fuzz >/dev/null
build=build/fuzz
names=()
for t in "${targets[@]}"; do names+=("${t}_fuzzer"); done
((seeds)) && names+=(fuzz_seeds)
cmake --build "$build" --target "${names[@]}"
if ((seeds)); then
  "$build/fuzz/fuzz_seeds" fuzz/corpus
fi

failed=0
summary=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t/"
  mkdir -p "$work" "$artifacts"
  log="$build/$t.log"
  echo "== $t: ${seconds}s"
  if "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -dict="fuzz/dict/$t.dict" -artifact_prefix="$artifacts" \
      "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    result=clean
  else
    result="CRASHED (see $log and $artifacts)"
    failed=1
    tail -40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-12s %12s executions in %ss: %s' "$t" "${runs:-?}" "$seconds" "$result")")
done
printf '%s\n' "${summary[@]}"
exit $failed
