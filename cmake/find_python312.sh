#!/usr/bin/env bash
# Prints the path of a working CPython 3.12 interpreter, or fails with a reason.
# Order: $PYTHON, a python3.12 on the PATH that really runs (pyenv shims may not),
# then pyenv's versions folder.
ok() { "$1" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; }
if [[ -n ${PYTHON:-} ]]; then
  ok "$PYTHON" && { command -v "$PYTHON"; exit 0; }
  echo "PYTHON=$PYTHON is not a working Python 3.12" >&2; exit 1
fi
if p=$(command -v python3.12) && ok "$p"; then
  # A shim may run but hand over to another interpreter; ask for the real path.
  "$p" -c 'import sys; print(sys.executable)'; exit 0
fi
roots=()
command -v pyenv >/dev/null 2>&1 && roots+=("$(pyenv root)")
roots+=("${PYENV_ROOT:-}" "$HOME/.pyenv" /root/.pyenv /usr/local /usr)
for r in "${roots[@]}"; do
  [[ -n $r ]] || continue
  for p in "$r"/versions/3.12*/bin/python3.12 "$r"/bin/python3.12; do
    [[ -x $p ]] && ok "$p" && { echo "$p"; exit 0; }
  done
done
echo "no Python 3.12 found: set PYTHON=/path/to/python3.12 (the Python module and its tests need it)" >&2
exit 1
