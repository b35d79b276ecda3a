#!/usr/bin/env bash
# The desk program on an X server without a printer, driven only by keys:
# Enter to the package step, 1 for the first package, Enter through
# processing (and the review), Ctrl+P on the print step. It must leave a
# sheet PDF in the output folder and no "Yazdırılamadı" in its log.
# Usage: keys_under_xvfb.sh SELVANO SHARED_DATA MATTE_MODELS
set -euo pipefail

exe=$1 shared=$2 matte=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -d "$shared/models/yunet" ] || { echo "SKIP: shared models missing"; exit 77; }

. "$(dirname "${BASH_SOURCE[0]}")/../support/carriers.sh"

work=$(mktemp -d)
xvfb_pid= app_pid=
# The program first, then the carrier it started (it outlives the program by
# design), then the X server; each waited for.
cleanup() {
  end_program "$app_pid"
  end_carriers "$work/ayar"
  end_program "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/ayar" "$work/ev" "$work/kart" "$work/models/modnet" "$work/arsiv"
for m in yunet face_landmarker sface; do ln -s "$shared/models/$m" "$work/models/$m"; done
cp "$matte/modnet_red.onnx" "$work/models/modnet/modnet_qdq_pct_cc0.onnx"
cp "$shared/photos/fr_obama.jpg" "$work/kart/"
log=$work/selvano.log

start_xvfb
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# No printer: the CUPS tools reach no scheduler.
HOME=$work/ev SELVANO_HOME=$work/ayar SELVANO_MODELS=$work/models CUPS_SERVER=/nonexistent/cups.sock \
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work timeout 600 "$exe" --no-update --no-lan --log "$log" \
  --archive "$work/arsiv" --folder "$work/kart" --size 1366x768 &
app_pid=$!

# Waits until the log holds a line with the text.
wait_log() {
  local text=$1 limit=${2:-300}
  for _ in $(seq $((limit * 10))); do
    grep -q -- "$text" "$log" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || { echo "FAIL: the program ended waiting for: $text"; cat "$log"; exit 1; }
    sleep 0.1
  done
  echo "FAIL: no \"$text\" in the log"; cat "$log"; exit 1
}
press() {
  local win
  win=$(xdotool search --sync --onlyvisible --name '^Selvano' | head -n 1)
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
  sleep 0.3
}

wait_log "TÜM KARELER PUANLI"
wait_log "KARŞILAŞTIRMA HAZIR" 60
press Return
press 1
press Return
wait_log "seçim→işlendi"
# A job whose checks all pass goes straight to printing, any other stops in
# the review: Enter goes on from there.
for _ in $(seq 100); do grep -q "BASKIYA HAZIR" "$log" && break; sleep 0.1; done
if ! grep -q "BASKIYA HAZIR" "$log"; then press Return; wait_log "BASKIYA HAZIR" 60; fi
press ctrl+p
out=$work/ev/Documents/Selvano/Cikti
for _ in $(seq 1200); do
  compgen -G "$out/*.pdf" >/dev/null && break
  grep -q "çıktı hatası" "$log" && break
  sleep 0.1
done
if ! compgen -G "$out/*.pdf" >/dev/null; then echo "FAIL: no PDF in $out"; cat "$log"; exit 1; fi
if grep -q "Yazdırılamadı" "$log"; then echo "FAIL: the log says Yazdırılamadı"; cat "$log"; exit 1; fi
echo "OK: $(ls "$out")"
