#!/usr/bin/env bash
# The desk program's end under an X server: a card of five persons inserted
# into the watched folder, scored and grouped; four seconds later Dosya ›
# Çıkış (the first round with the archive window left open). The process
# must be gone within 10 s of the click, with "kapanış" in its log.
# Repeated ROUNDS times (default 3).
# Usage: exit_under_xvfb.sh SELVANO SHARED_DATA [ROUNDS]
set -euo pipefail

exe=$1 shared=$2 rounds=${3:-3}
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


start_xvfb
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

for round in $(seq "$rounds"); do
  dir=$work/r$round
  mkdir -p "$dir/ayar" "$dir/ev" "$dir/sicak" "$dir/arsiv" "$dir/run"
  chmod 700 "$dir/run"
  log=$dir/selvano.log
  HOME=$dir/ev SELVANO_HOME=$dir/ayar SELVANO_MODELS=$shared/models CUPS_SERVER=/nonexistent/cups.sock \
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$dir/run timeout 300 "$exe" --no-update --no-lan --log "$log" \
    --archive "$dir/arsiv" --watch "$dir/sicak" --size 1366x768 &
  app_pid=$!

  wait_log() {
    local text=$1 limit=${2:-120}
    for _ in $(seq $((limit * 10))); do
      grep -q -- "$text" "$log" 2>/dev/null && return 0
      kill -0 "$app_pid" 2>/dev/null || { echo "FAIL: the program ended waiting for: $text"; cat "$log"; exit 1; }
      sleep 0.1
    done
    echo "FAIL: no \"$text\" in the log"; cat "$log"; exit 1
  }

  wait_log "pencere açıldı"
  mkdir -p "$dir/kart/DCIM/100TEST"
  n=1
  for p in fr_obama.jpg fr_obama2.jpg maxfe_neutral.jpeg tf_grace_hopper.jpg maxfr_Paul.jpeg; do
    cp "$shared/photos/$p" "$dir/kart/DCIM/100TEST/IMG_000$n.${p##*.}"
    n=$((n + 1))
  done
  mv "$dir/kart/DCIM" "$dir/sicak/DCIM"
  wait_log "gruplama:"
  sleep 4

  win=$(xdotool search --sync --onlyvisible --name '^Selvano' | head -n 1)
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  # The first round leaves the archive window open: the main window's close
  # still ends the program.
  if [ "$round" = 1 ]; then
    xdotool key --clearmodifiers ctrl+f
    for _ in $(seq 50); do
      [ "$(xdotool search --onlyvisible --name '^Selvano' | wc -l)" -ge 2 ] && break
      sleep 0.1
    done
    xdotool windowfocus --sync "$win" 2>/dev/null || true
  fi
  # Dosya is the first title of the menu bar; its last entry is Çıkış.
  xdotool mousemove --window "$win" 24 14 click 1
  sleep 0.5
  xdotool key Up Return
  clicked=$(date +%s%N)
  ended=
  for _ in $(seq 300); do
    if ! kill -0 "$app_pid" 2>/dev/null; then ended=$(date +%s%N); break; fi
    sleep 0.05
  done
  if [ -z "$ended" ]; then
    echo "FAIL: round $round: the program still runs 15 s after Çıkış"; cat "$log"; exit 1
  fi
  wait "$app_pid" || true
  app_pid=
  end_carriers "$dir/ayar"
  ms=$(( (ended - clicked) / 1000000 ))
  grep -q "kapanış" "$log" || { echo "FAIL: round $round: no kapanış in the log"; cat "$log"; exit 1; }
  if [ "$ms" -gt 10000 ]; then echo "FAIL: round $round: ended $ms ms after Çıkış"; cat "$log"; exit 1; fi
  echo "round $round: ended $ms ms after Çıkış"
  grep "kapanış" "$log" || true
done
echo "OK"
