# Sourced by scripts and benchmarks that need an X display of their own:
#   start_private_x [SCREEN]   (SCREEN as Xvfb takes it, 1280x800x24 unless given)
# starts Xvfb on a free display number, exports DISPLAY, starts openbox and waits until it
# manages the screen; both end when the calling script exits. Returns 1 when Xvfb did not start.
start_private_x() {
  local numfile num
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${1:-1280x800x24}" -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  private_x_server=$!
  for _ in $(seq 200); do [ -s "$numfile" ] && break; sleep 0.05; done
  num=$(tr -d '\n' < "$numfile"); rm -f "$numfile"
  if [ -z "$num" ]; then
    kill "$private_x_server" 2>/dev/null || true
    return 1
  fi
  export DISPLAY=:$num
  openbox --sm-disable >/dev/null 2>&1 &
  private_x_wm=$!
  trap 'kill $private_x_wm $private_x_server 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}
