#!/usr/bin/env bash
# The Python package (python/) with Debian's Python, as its users install it.
#   tools/python.sh [test]   pip-installs the package into a fresh virtual
#                            environment (build-python/venv), runs its tests
#                            (pytest) against the fcreplay program, then
#                            builds a wheel with python3-build into a second
#                            fresh environment and checks it there
#   tools/python.sh bench    the benchmark: Python against the C API
#   tools/python.sh install  installs the package into Debian's system Python
#                            (under /usr/local, for every user)
# The program the tests compare with is $FCREPLAY_PROGRAM, or the one of
# tools/test.sh's build (build-test/, built here when missing), so that a
# run of both builds it once.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-test}
python=/usr/bin/python3 # Debian's: numpy, pybind11 and pytest are its packages
work=build-python
tools/install-deps.sh python

# A fresh environment that sees Debian's packages; pip builds without
# fetching anything (no package index is needed).
fresh_venv() {
  rm -rf "$1"
  "$python" -m venv --system-site-packages "$1"
}
pip_install() {
  "$1/bin/python" -m pip install --quiet --no-build-isolation --no-index "${@:2}"
}

case "$mode" in
  test)
    if [[ -z ${FCREPLAY_PROGRAM:-} ]]; then
      tools/install-deps.sh test
      # The same configuration as tools/test.sh's, which then reuses it.
      cmake -S . -B build-test -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
      cmake --build build-test --target fcreplay
      export FCREPLAY_PROGRAM=$PWD/build-test/fcreplay
    fi
    fresh_venv "$work/venv"
    pip_install "$work/venv" ./python
    # From outside python/, so that the installed package is the one imported.
    (cd "$work" && venv/bin/python -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests")
    # The wheel of python3-build, installed alone into another environment.
    rm -rf "$work/dist"
    "$python" -m build --wheel --no-isolation --outdir "$work/dist" python >/dev/null
    fresh_venv "$work/venv-wheel"
    pip_install "$work/venv-wheel" "$work"/dist/fcreplay-*.whl
    (cd "$work" && venv-wheel/bin/python -m pytest -q -p no:cacheprovider \
      "$OLDPWD/python/tests/test_install.py" "$OLDPWD/python/tests/test_render.py" \
      -k "install or one_line or blocks")
    ;;
  bench)
    fresh_venv "$work/venv"
    pip_install "$work/venv" ./python
    # The C side, against the static library the package's build made.
    library=$(find python/build -name libfcreplay.a -print -quit)
    cc -O2 -Wall -Wextra -std=c99 -D_POSIX_C_SOURCE=199309L -Iinclude python/bench/crender.c \
      "$library" -lstdc++ -lm -o "$work/crender"
    "$work/venv/bin/python" python/bench/bench.py "$work/crender" "${@:2}"
    ;;
  install)
    # Debian marks its Python as managed by apt; pip installs under
    # /usr/local, beside apt's packages and not over them.
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    $sudo "$python" -m pip install --no-build-isolation --no-index --break-system-packages \
      ./python
    (cd / && "$python" -c "import fcreplay; print('fcreplay', fcreplay.__version__, 'in', fcreplay.__file__)")
    ;;
  *) echo "usage: tools/python.sh [test|bench|install]" >&2; exit 2 ;;
esac
