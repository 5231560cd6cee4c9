# Shared set-up for the README's commands: packages, the Python interpreter, configure and build.
# Sourced by scripts/test, scripts/demo, scripts/bench and scripts/docs; safe to run again.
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

# need_python_package [fresh]: sets $pkg_py to the interpreter of build/python-venv, a virtual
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

# run_tests PRESET [ctest options...]: the preset's tests, output shown for those that fail.
run_tests() {
  local preset=$1
  shift
  (cd "$root" && ctest --preset "$preset" -j "$jobs" "$@")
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
