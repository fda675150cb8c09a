# Stand-in for the release's install and uninstall scripts (POSIX sh, run by the stand-in
# runtime). It records how it was started and then does what the scenario file in its working
# folder says.
#
# Appends to ./.record: "script <path>", one "arg <value>" per argument, "pwd <folder>" and
# "targets <TOVRIN_AGENT_TARGETS or <unset>>".
#
# ./.scenario is sourced when present; it may set:
#   SAY       lines "1 text" (to stdout) or "2 text" (to stderr), written in order
#   BIG=1     1 MiB of "x" to stdout
#   BAD_UTF8=1  the bytes "ok \377\376 end" to stdout
#   HOLD=1    starts "sleep 30" in the background holding the output pipe; its pid goes to
#             ./.hold-pid
#   SLEEP=n   sleeps n seconds ("forever": until killed) after writing ./.pid
#   KILLSELF=1  ends itself with SIGKILL
#   STATE=1   writes $HOME/Library/Application Support/Tovrin/install-state.json naming
#             $HOME/Tovrin.zip (created) as the Claude Desktop archive
#   HELPER=folder  installs the input helper bundle at that folder as an update does: the
#             bundle in $HOME/Library/Application Support/Tovrin/input/Tovrin.app is removed and
#             the new one copied in its place (a helper running from it keeps running, its
#             executable now deleted on disk)
#   EXIT=n    exit status (default 0)
{
  printf 'script %s\n' "$0"
  for a in "$@"; do printf 'arg %s\n' "$a"; done
  printf 'pwd %s\n' "$(pwd)"
  printf 'targets %s\n' "${TOVRIN_AGENT_TARGETS-<unset>}"
} >> ./.record
printf '%s\n' "$$" > ./.pid

SAY= BIG= BAD_UTF8= HOLD= SLEEP= KILLSELF= STATE= HELPER= EXIT=0
[ -f ./.scenario ] && . ./.scenario

if [ -n "$SAY" ]; then
  printf '%s\n' "$SAY" | while IFS= read -r line; do
    [ -z "$line" ] && continue
    stream=${line%% *}
    text=${line#* }
    if [ "$stream" = 2 ]; then printf '%s\n' "$text" >&2; else printf '%s\n' "$text"; fi
  done
fi
if [ "$BIG" = 1 ]; then head -c 1048576 /dev/zero | tr '\0' x; printf '\n'; fi
if [ "$BAD_UTF8" = 1 ]; then printf 'ok \377\376 end\n'; fi
if [ "$STATE" = 1 ]; then
  d="$HOME/Library/Application Support/Tovrin"
  mkdir -p "$d"
  : > "$HOME/Tovrin.zip"
  printf '{"targets":{"claude-desktop":{"archivePath":"%s/Tovrin.zip"}}}\n' "$HOME" > "$d/install-state.json"
fi
if [ -n "$HELPER" ]; then
  d="$HOME/Library/Application Support/Tovrin/input"
  mkdir -p "$d"
  rm -rf "$d/Tovrin.app"
  cp -R "$HELPER" "$d/Tovrin.app" || exit 1
fi
if [ "$HOLD" = 1 ]; then
  sleep 30 &
  printf '%s\n' "$!" > ./.hold-pid
fi
if [ "$SLEEP" = forever ]; then
  while :; do sleep 1; done
elif [ -n "$SLEEP" ]; then
  sleep "$SLEEP"
fi
if [ "$KILLSELF" = 1 ]; then kill -9 $$; fi
exit "$EXIT"
