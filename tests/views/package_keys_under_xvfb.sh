#!/usr/bin/env bash
# The desk program under an X server on the real models: one photo, Enter to
# the package step, then eleven package keys 0.3 s apart. One processing runs
# at any moment (the log's "işleme başladı"/"işleme bitti" lines alternate),
# the last key's job is processed, and the peak resident memory of the whole
# run stays within 2 GiB.
# Usage: package_keys_under_xvfb.sh SELVANO SHARED_DATA
set -euo pipefail

exe=$1 shared=$2
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -d "$shared/models/yunet" ] || { echo "SKIP: shared models missing"; exit 77; }

work=$(mktemp -d)
xvfb_pid= app_pid=
. "$(dirname "${BASH_SOURCE[0]}")/../support/carriers.sh"
# The program, then the carriers it started (they outlive it by design),
# then the X server.
cleanup() {
  end_program "$app_pid"
  for home in "$work"/ayar "$work"/r*/ayar; do [ -d "$home" ] && end_carriers "$home"; done
  end_program "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/ayar" "$work/ev" "$work/kart" "$work/arsiv" "$work/run"
chmod 700 "$work/run"
cp "$shared/photos/fr_obama.jpg" "$work/kart/"
log=$work/selvano.log

start_xvfb
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

HOME=$work/ev SELVANO_HOME=$work/ayar SELVANO_MODELS=$shared/models CUPS_SERVER=/nonexistent/cups.sock \
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/run timeout 600 "$exe" --no-update --no-lan --log "$log" \
  --archive "$work/arsiv" --folder "$work/kart" --size 1366x768 2>/dev/null &
app_pid=$!

wait_log() {
  local text=$1 limit=${2:-300}
  for _ in $(seq $((limit * 10))); do
    grep -q -- "$text" "$log" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || { echo "FAIL: the program ended waiting for: $text"; cat "$log"; exit 1; }
    sleep 0.1
  done
  echo "FAIL: no \"$text\" in the log"; cat "$log"; exit 1
}

wait_log "KARŞILAŞTIRMA HAZIR" 120
win=$(xdotool search --sync --onlyvisible --name '^Selvano' | head -n 1)
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --clearmodifiers Return
sleep 0.3
for k in 2 3 5 7 1 2 3 5 7 1 2; do
  xdotool key --clearmodifiers "$k"
  sleep 0.3
done
started=$(date +%s%N)
# The last key's job: its processing ends with "işlendi".
for _ in $(seq 3000); do
  last=$(grep -E '\] işleme (başladı|bitti) ' "$log" | tail -n 1 || true)
  case "$last" in *"işleme bitti "*": işlendi") break ;; esac
  sleep 0.1
done
done_ms=$(( ($(date +%s%N) - started) / 1000000 ))
case "$last" in *": işlendi") ;; *) echo "FAIL: the last job was not processed"; cat "$log"; exit 1 ;; esac

rss_kb=$(awk '/VmHWM/ {print $2}' "/proc/$(pgrep -P "$app_pid" -x Selvano || echo "$app_pid")/status" 2>/dev/null || echo 0)
if grep -q "İş açılamadı" "$log"; then echo "FAIL: İş açılamadı"; cat "$log"; exit 1; fi
running=0 most=0
while IFS= read -r line; do
  case "$line" in
    *"] işleme başladı "*) running=$((running + 1)) ;;
    *"] işleme bitti "*) running=$((running - 1)) ;;
  esac
  [ "$running" -gt "$most" ] && most=$running
done < "$log"
opened=$(grep -c '\] iş açıldı ' "$log" || true)
echo "jobs opened: $opened; most processings at once: $most; last job processed $done_ms ms after the last key; peak RSS $((rss_kb / 1024)) MiB"
[ "$most" -le 1 ] || { echo "FAIL: $most processings at once"; cat "$log"; exit 1; }
[ "$rss_kb" -gt 0 ] || { echo "FAIL: no peak memory read"; exit 1; }
[ "$rss_kb" -le $((2 * 1024 * 1024)) ] || { echo "FAIL: peak RSS above 2 GiB"; exit 1; }
echo "OK"
