# Sourced by the test scripts that start the desk program. end_carriers HOME
# ends every selvano-tasiyici whose settings folder (SELVANO_HOME in its
# environment) is HOME, by its pid: SIGTERM, then SIGKILL after 5 s. Call it
# once the desk program has ended, so that it cannot start another.

# The pids of the carriers of settings folder $1.
carriers_of() {
  local own p exe home
  own=$(realpath -m "$1")
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    [ "${exe##*/}" = selvano-tasiyici ] || continue
    home=$(tr '\0' '\n' <"$p/environ" 2>/dev/null | sed -n 's/^SELVANO_HOME=//p' | head -n 1)
    [ -n "$home" ] && [ "$(realpath -m "$home")" = "$own" ] && echo "${p#/proc/}"
  done
  return 0
}

end_carriers() {
  local pids pid i
  pids=$(carriers_of "$1")
  [ -n "$pids" ] || return 0
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $pids; do
    for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# Ends a program the script started in the background (itself or the
# `timeout` around it, whose child goes with it): SIGTERM, SIGKILL to both
# after 10 s, then reaped.
end_program() {
  local pid=$1 kids
  [ -n "$pid" ] || return 0
  kids=$(cat /proc/"$pid"/task/*/children 2>/dev/null || true)
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  # shellcheck disable=SC2086
  kill -KILL "$pid" $kids 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Starts Xvfb on a display of its own: Xvfb takes the first free number and
# writes it once it listens, so scripts started side by side never share one.
# Sets DISPLAY and xvfb_pid; fails when the server does not come up.
start_xvfb() {
  local said n
  said=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$said" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$said" ] && break; sleep 0.05; done
  n=$(tr -dc '0-9' <"$said")
  rm -f "$said"
  [ -n "$n" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$n"
}
