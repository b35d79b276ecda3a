#!/usr/bin/env bash
# The menus by keyboard in a freshly started program on an X server, where
# the window system's own hover and focus take part, driven by xdotool. Two
# photos of one person put it on the compare step, where G zooms to the eyes:
#  - Alt+G opens Görünüm, leaves the photos unzoomed and lights its title;
#  - Esc closes it, leaves no title lit and the step where it was;
#  - Return in the menu opened again takes its entry, not the workflow's step;
#  - a title clicked open and closed with Esc, the pointer resting on it, is
#    not left lit;
#  - then the keys are the workflow's again: G zooms, Return moves on.
# The menus' opening and closing are read from the log, the zoom and the lit
# titles from screenshots (xwd). Usage: alt_menus_under_xvfb.sh SELVANO SHARED_DATA
set -euo pipefail

exe=$1 shared=$2
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -d "$shared/models/yunet" ] || { echo "SKIP: shared models missing"; exit 77; }

here=$(dirname "${BASH_SOURCE[0]}")
. "$here/../support/carriers.sh"
pixels() { python3 "$here/../support/xwd_pixels.py" "$@"; }

work=$(mktemp -d)
xvfb_pid= app_pid=
# The program first, then the carrier it started (it outlives the program by
# design), then the X server; each waited for.
cleanup() {
  end_program "$app_pid"
  end_carriers "$work/ayar"
  end_program "$xvfb_pid"
  # ALT_MENUS_SHOTS=DIR keeps the screenshots as PNGs for a look by eye.
  if [ -n "${ALT_MENUS_SHOTS:-}" ]; then
    mkdir -p "$ALT_MENUS_SHOTS"
    for s in "$work"/*.xwd; do [ -e "$s" ] && pixels png "$s" "$ALT_MENUS_SHOTS/$(basename "$s" .xwd).png"; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/ayar" "$work/ev" "$work/kart" "$work/arsiv" "$work/run"
cp "$shared/photos/fr_obama.jpg" "$shared/photos/fr_obama_small.jpg" "$work/kart/"
log=$work/selvano.log

start_xvfb
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

HOME=$work/ev SELVANO_HOME=$work/ayar SELVANO_MODELS=$shared/models CUPS_SERVER=/nonexistent/cups.sock \
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/run timeout 300 "$exe" --no-update --no-lan --log "$log" \
  --archive "$work/arsiv" --folder "$work/kart" --size 1366x768 2>/dev/null &
app_pid=$!

fail() { echo "FAIL: $*"; cat "$log"; exit 1; }
# Waits until the log holds count (1) lines with the text.
wait_log() {
  local text=$1 limit=${2:-30} count=${3:-1} n
  for _ in $(seq $((limit * 10))); do
    n=$(grep -c -- "$text" "$log" 2>/dev/null) || true
    [ "${n:-0}" -ge "$count" ] && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended waiting for: $text"
    sleep 0.1
  done
  fail "no \"$text\" in the log"
}
key() { xdotool key --clearmodifiers "$@"; }
shot() { xwd -root -silent >"$work/$1.xwd"; }

wait_log "KARŞILAŞTIRMA HAZIR" 60
win=$(xdotool search --sync --onlyvisible --name '^Selvano' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$win")"
wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
xdotool windowfocus --sync "$win" 2>/dev/null || true
# The pointer off the window: no hover anywhere.
xdotool mousemove $((wx + ww + 50)) $((wy + wh + 50))

# The photos: the window below the menu bar and the step strip, right of
# where a menu drops down.
photos="$((wx + 400)) $((wy + 120)) $((ww - 420)) $((wh - 180))"
# A picture that holds still: two shots 0.4 s apart alike.
still() {
  local name=$1
  for _ in $(seq 50); do
    shot "$name"; sleep 0.4; shot "$name-2"
    [ "$(pixels differ "$work/$name.xwd" "$work/$name-2.xwd" $photos)" = 0 ] && return 0
  done
  fail "the photos never held still ($name)"
}
# The menu bar's pixels that differ from the fresh window's, where no title
# is lit: a lit title.
lit() { pixels differ "$work/start.xwd" "$work/$1.xwd" "$wx" "$wy" "$ww" 27; }

still start

# Alt+G: Görünüm opens; the eyes are not zoomed to.
key alt+g
wait_log "menü açıldı: Görünüm" 10
sleep 1
shot alt-g
changed=$(pixels differ "$work/start.xwd" "$work/alt-g.xwd" $photos)
[ "$changed" = 0 ] || fail "Alt+G changed $changed pixels of the photos (the eye zoom)"
[ "$(lit alt-g)" != 0 ] || fail "Görünüm is open but no title is lit"

# Esc: closed, no title lit, still on the compare step.
key Escape
wait_log "menü kapandı: Görünüm" 10
sleep 0.5
shot esc
[ "$(lit esc)" = 0 ] || fail "a title is still lit after Esc ($(lit esc) pixels of the menu bar)"
if grep -q "\] SEÇİM " "$log"; then fail "Esc moved the workflow on"; fi

# Return in the menu opened again is the menu's, not the workflow's; Down
# and Return take its first entry ("Açık tema", the theme it shows).
key alt+g
wait_log "menü açıldı: Görünüm" 10 2
key Return
sleep 0.5
if grep -q "\] SEÇİM " "$log"; then fail "Return in the open menu moved the workflow on"; fi
key Down Return
wait_log "menü kapandı: Görünüm" 10 2
sleep 0.5
if grep -q "\] SEÇİM " "$log"; then fail "Return in the menu moved the workflow on"; fi

# A click on Dosya's title, Esc, the pointer resting on the title.
xdotool mousemove $((wx + 12)) $((wy + 14)) click 1
wait_log "menü açıldı: Dosya" 10
sleep 0.5
shot click
[ "$(lit click)" != 0 ] || fail "Dosya is open but no title is lit"
key Escape
wait_log "menü kapandı: Dosya" 10
sleep 0.5
shot click-esc
[ "$(lit click-esc)" = 0 ] || fail "Dosya's title is still lit after Esc ($(lit click-esc) pixels of the menu bar)"
if grep -q "\] SEÇİM " "$log"; then fail "Esc moved the workflow on"; fi

# The keys are the workflow's again: G zooms to the eyes, Return moves on.
xdotool mousemove $((wx + ww + 50)) $((wy + wh + 50))
key g
for _ in $(seq 50); do
  shot zoom
  [ "$(pixels differ "$work/start.xwd" "$work/zoom.xwd" $photos)" != 0 ] && break
  sleep 0.2
done
[ "$(pixels differ "$work/start.xwd" "$work/zoom.xwd" $photos)" != 0 ] || fail "G did not zoom (the probe sees no zoom)"
key Return
wait_log "\] SEÇİM " 10
echo "OK"
