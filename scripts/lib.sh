# shellcheck shell=bash
# Shared set-up for the README's commands: packages, the Python interpreter, configure and build,
# and the named, timed steps of scripts/test. Sourced by scripts/test, scripts/lint, scripts/demo,
# scripts/bench and scripts/docs; safe to run again.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Build and test jobs: QORCU_JOBS, or one per core.
jobs=${QORCU_JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "QORCU_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
say() { printf '\n==> %s\n' "$*"; }

apt_updated=0
# Installs the Debian packages that are missing (when we may); otherwise says which ones are.
need_debs() {
  local missing=() p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    say "installing ${missing[*]}"
    if [ $apt_updated -eq 0 ]; then apt-get update -qq; apt_updated=1; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "missing packages (install them, then run again): ${missing[*]}" >&2
    return 1
  fi
}

need_build_tools() {
  need_debs cmake g++ make ninja-build libgtest-dev libbenchmark-dev
  # GLM is only the vector benchmark's yardstick: without it that comparison is left out.
  need_debs libglm-dev || echo "GLM is missing: bench_vectors will run without its GLM comparison" >&2
  # MPFR is the elementary functions' reference (tools/crmath/); without it their check is left out.
  need_debs libmpfr-dev || echo "MPFR is missing: the crmath measurements will be left out" >&2
}

# The benchmarks' peers beyond the build tools: TBB runs g++'s std::execution::par_unseq.
need_bench_tools() {
  need_build_tools
  need_debs libtbb-dev || echo "TBB is missing: bench_trees will run without its par_unseq comparison" >&2
}

# shellcheck disable=SC2034  # $py, like $pkg_py below, is for the scripts that source this file
# Sets $py to an interpreter with numpy and matplotlib: Debian's own python3 with its packages,
# or else a virtual environment under build/ with the packages from the registry.
need_python() {
  need_debs python3 python3-numpy python3-matplotlib python3-venv || true
  if /usr/bin/python3 -c 'import numpy, matplotlib' >/dev/null 2>&1; then
    py=/usr/bin/python3
    return 0
  fi
  local venv="$root/build/venv"
  if ! "$venv/bin/python" -c 'import numpy, matplotlib' >/dev/null 2>&1; then
    say "creating $venv with numpy and matplotlib"
    python3 -m venv "$venv"
    "$venv/bin/pip" install -q numpy matplotlib
  fi
  py="$venv/bin/python"
}

# shellcheck disable=SC2034
# need_python_package [fresh|keep]: sets $pkg_py to the interpreter of build/python-venv, a virtual
# environment with numpy, pytest and the package installed from its sdist: `python -m build
# --sdist python/` into build/python-dist (the library's sources travel inside it), then pip
# installs that file, building the extension and the library on the host backend (build, nanobind
# and scikit-build-core from the registry, the last two through pip's build isolation). With
# "fresh" it is made anew; otherwise only when it cannot import the package, so that an older
# install of the package stays until then.
need_python_package() {
  local venv="$root/build/python-venv" dist="$root/build/python-dist"
  need_debs python3-dev python3-venv
  if [ "${1:-}" = fresh ]; then rm -rf "$venv"; fi
  if ! (cd "$root" && "$venv/bin/python" -c 'import qorculib3') >/dev/null 2>&1; then
    say "building the sdist of ./python and installing it into $venv"
    rm -rf "$venv" "$dist"
    python3 -m venv "$venv"
    "$venv/bin/pip" install -q numpy pytest build
    "$venv/bin/python" -m build -q --sdist --outdir "$dist" "$root/python"
    # From the sdist's folder: nothing of the checkout is in reach of the build.
    (cd "$dist" && CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$venv/bin/pip" install -q "$dist"/qorculib3-*.tar.gz)
  fi
  pkg_py="$venv/bin/python"
}

# configure_build PRESET [build options...]: configures and builds a configuration of
# CMakePresets.json, in build/PRESET (all of it, or the --target named); the configure output goes
# to build/PRESET.configure.log, shown when it fails.
configure_build() {
  local preset=$1 log="$root/build/$1.configure.log"
  shift
  mkdir -p "$root/build"
  (cd "$root" && cmake --preset "$preset") >"$log" 2>&1 || {
    cat "$log"
    return 1
  }
  (cd "$root" && cmake --build --preset "$preset" -j "$jobs" "$@")
}

# built PRESET: configure_build PRESET, once in a run of a script: the steps that use a build's
# programs call it, so that each step also runs alone.
declare -A built_presets=()
built() {
  [ -n "${built_presets[$1]:-}" ] && return 0
  configure_build "$1"
  built_presets[$1]=1
}

# run_tests PRESET [ctest options...]: the preset's tests, output shown for those that fail, the
# skipped ones summed up in one line per module (scripts/ctest_summary.py).
run_tests() {
  local preset=$1
  shift
  (cd "$root" && python3 scripts/ctest_summary.py ctest --preset "$preset" -j "$jobs" --no-label-summary "$@")
}

# ---- Steps: the named parts of scripts/test, each timed ----------------------------------------
# run_steps [STEP...]: runs, in the order of the array $steps, the function step_<name> (a dash in
# the name as an underscore) of each step named in the arguments or else in QORCU_TEST_STEPS
# (names separated by commas or spaces), or of every step when neither names one; with
# QORCU_SKIP_CUDA=1 the steps named cuda* are left out. Each step prints its wall time when it
# ends; a table of the steps and their times closes the run, also when a step fails (the table
# then names it). A step that cannot run here calls skip_step REASON and returns: shown as skipped.

# Microseconds since the epoch.
now_us() { echo "${EPOCHREALTIME//[.,]/}"; }

script_started=$(now_us)
step_done=()
step_current=""
step_started=0
skip_note=""

# seconds_of MICROSECONDS: "12.3 s", or "2 min 05.1 s" from a minute.
seconds_of() {
  local tenths=$((($1 + 50000) / 100000))
  if [ $tenths -ge 600 ]; then
    printf '%d min %02d.%d s' $((tenths / 600)) $((tenths % 600 / 10)) $((tenths % 10))
  else
    printf '%d.%d s' $((tenths / 10)) $((tenths % 10))
  fi
}

# step_row NAME TIME [NOTE]: a row of the closing table.
step_row() { printf '  %-16s %14s%s\n' "$1" "$2" "${3:+  $3}"; }

skip_step() {
  skip_note="skipped: $1"
  echo "$skip_note"
}

# steps_table STATUS: the closing table, from the EXIT trap: the set-up before the first step,
# each step run, the one that failed, and the whole run.
steps_table() {
  printf '\n==> steps and their wall times\n'
  printf '%s\n' "${step_done[@]}"
  if [ -n "$step_current" ]; then
    step_row "$step_current" "$(seconds_of $(($(now_us) - step_started)))" "FAILED (status $1)"
  fi
  step_row total "$(seconds_of $(($(now_us) - script_started)))"
}

run_steps() {
  local chosen=() name step known wanted=" " took
  if [ $# -gt 0 ]; then
    read -r -a chosen <<<"${*//,/ }"
  elif [ -n "${QORCU_TEST_STEPS:-}" ]; then
    read -r -a chosen <<<"${QORCU_TEST_STEPS//,/ }"
  else
    chosen=("${steps[@]}")
  fi
  for name in "${chosen[@]}"; do
    known=0
    for step in "${steps[@]}"; do [ "$step" = "$name" ] && known=1; done
    if [ $known -eq 0 ]; then
      echo "unknown step '$name'; the steps are: ${steps[*]}" >&2
      exit 2
    fi
    wanted+="$name "
  done
  step_done+=("$(step_row set-up "$(seconds_of $(($(now_us) - script_started)))" "packages, tools")")
  trap 'steps_table $?' EXIT
  for name in "${steps[@]}"; do
    [[ $wanted == *" $name "* ]] || continue
    if [[ $name == cuda* ]] && [ "${QORCU_SKIP_CUDA:-0}" = 1 ]; then
      step_done+=("$(step_row "$name" "" "skipped: QORCU_SKIP_CUDA=1")")
      continue
    fi
    printf '\n======== step %s ========\n' "$name"
    step_current=$name skip_note="" step_started=$(now_us)
    "step_${name//-/_}"
    took=$(seconds_of $(($(now_us) - step_started)))
    step_current=""
    printf -- '-------- step %s: %s\n' "$name" "$took"
    step_done+=("$(step_row "$name" "$took" "$skip_note")")
  done
}

# Debian's clang and LLVM 14 where the CUDA toolkit is present: the GPU-math test builds the
# toolkit's device library for the host with them (without them it reports itself skipped).
need_device_math_tools() {
  command -v nvcc >/dev/null || return 0
  need_debs clang-14 llvm-14 || echo "clang-14 or llvm-14 is missing: the GPU-math test will be skipped" >&2
}

# Puts cuobjdump, and nvdisasm that its machine-code listing runs, on PATH for the cuda build's
# machine-code checks: the toolkit's own, or else the registry's packages of the toolkit's major
# version, installed under build/. Without them the checks report themselves skipped.
need_cuobjdump() {
  local dir="$root/build/cuobjdump" toolkit major tool missing=()
  toolkit=$(dirname "$(command -v nvcc)")
  for tool in cuobjdump nvdisasm; do
    command -v "$tool" >/dev/null || [ -x "$toolkit/$tool" ] ||
      [ -n "$(find "$dir" -name "$tool" -type f 2>/dev/null | head -n 1)" ] || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    major=$(nvcc --version | sed -n 's/.*release \([0-9]*\)\..*/\1/p')
    python3 -m pip --version >/dev/null 2>&1 || need_debs python3-pip || true  # without pip: the checks skip
    say "installing ${missing[*]} $major into $dir"
    python3 -m pip install -q --upgrade --target "$dir" "nvidia-cuda-cuobjdump>=$major,<$((major + 1))" \
      "nvidia-cuda-nvdisasm>=$major,<$((major + 1))" ||
      echo "cuobjdump and nvdisasm could not be installed: the machine-code checks will be skipped" >&2
  fi
  for tool in cuobjdump nvdisasm; do
    command -v "$tool" >/dev/null || [ -x "$toolkit/$tool" ] && continue
    tool=$(find "$dir" -name "$tool" -type f 2>/dev/null | head -n 1 || true)
    [ -n "$tool" ] && PATH="$(dirname "$tool"):$PATH"
  done
  export PATH
}
