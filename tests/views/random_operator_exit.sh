#!/usr/bin/env bash
# The real desk program on an X server, played by a seeded random operator
# for a few seconds (cards inserted into and pulled from the watched folder,
# Enter, package digits, Esc, Ctrl+N at random moments while frames are
# scored and jobs processed), then closed through Dosya › Çıkış: the process
# must end within 10 s of the click, with code 0 and "kapanış" in its log.
# Each round runs in a fresh settings folder; the carrier the program starts
# is ended with the round.
# Usage: random_operator_exit.sh SELVANO SHARED_DATA MATTE_MODELS
#   SELVANO_RANDOM_OPERATOR_SEED (default 1), SELVANO_RANDOM_OPERATOR_ROUNDS (default 3)
set -euo pipefail

exe=$1 shared=$2 matte=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -d "$shared/models/yunet" ] || { echo "SKIP: shared models missing"; exit 77; }
. "$(dirname "${BASH_SOURCE[0]}")/../support/carriers.sh"

seed=${SELVANO_RANDOM_OPERATOR_SEED:-1}
rounds=${SELVANO_RANDOM_OPERATOR_ROUNDS:-3}
top=$(mktemp -d)
xvfb_pid= app_pid= work=
cleanup() {
  end_program "$app_pid"
  [ -n "$work" ] && end_carriers "$work/ayar"
  end_program "$xvfb_pid"
  rm -rf "$top"
}
trap cleanup EXIT

start_xvfb
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

photos=(fr_obama.jpg fr_obama2.jpg maxfe_neutral.jpeg tf_grace_hopper.jpg maxfr_Paul.jpeg maxfe_non_face.jpg)
frame=0
# A card of 1-5 frames appears in the watched folder at once.
card_in() {
  local stage=$work/hazirlik n i p
  mkdir -p "$stage" "$work/sicak/DCIM"
  n=$((1 + RANDOM % 5))
  for i in $(seq "$n"); do
    p=${photos[$((RANDOM % ${#photos[@]}))]}
    frame=$((frame + 1))
    cp "$shared/photos/$p" "$stage/IMG_$((1000 + frame)).${p##*.}"
  done
  [ -e "$work/sicak/DCIM/100TEST" ] && rm -rf "$work/sicak/DCIM/100TEST"
  mv "$stage" "$work/sicak/DCIM/100TEST"
  echo "    kart tak ($n kare)"
}
key() {
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers "$@" 2>/dev/null || true
  echo "    tuş $*"
}

for round in $(seq "$rounds"); do
  RANDOM=$((seed * 1000 + round))
  echo "tur $round (tohum $seed)"
  work=$top/$round
  mkdir -p "$work/ayar" "$work/ev" "$work/sicak" "$work/models/modnet" "$work/arsiv"
  for m in yunet face_landmarker sface; do ln -s "$shared/models/$m" "$work/models/$m"; done
  cp "$matte/modnet_red.onnx" "$work/models/modnet/modnet_qdq_pct_cc0.onnx"
  log=$work/selvano.log
  HOME=$work/ev SELVANO_HOME=$work/ayar SELVANO_MODELS=$work/models CUPS_SERVER=/nonexistent/cups.sock \
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work "$exe" --no-update --no-lan --log "$log" \
    --archive "$work/arsiv" --watch "$work/sicak" --size 1366x768 >"$work/out.txt" 2>&1 &
  app_pid=$!
  win=
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name '^Selvano' 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "FAIL: no window"; cat "$log" "$work/out.txt"; exit 1; }
  xdotool windowmove --sync "$win" 0 0 2>/dev/null || true

  # A few seconds of operator at random moments.
  end=$((SECONDS + 2 + RANDOM % 10))
  while [ "$SECONDS" -lt "$end" ]; do
    case $((RANDOM % 10)) in
      0 | 1) if [ -e "$work/sicak/DCIM" ] && [ $((RANDOM % 2)) -eq 0 ]; then rm -rf "$work/sicak/DCIM"; echo "    kart çıkar"; else card_in; fi ;;
      2 | 3 | 4) key Return ;;
      5 | 6) key $((1 + RANDOM % 7)) ;;
      7) key Escape ;;
      8) key ctrl+n ;;
      9) ;;
    esac
    sleep "0.$((RANDOM % 9 + 1))"
  done

  # Dosya › Çıkış: the menu title, then up from the top to its last entry.
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool mousemove --window "$win" 28 14 click 1
  sleep 0.5
  xdotool key Up
  sleep 0.2
  xdotool key Return
  clicked=$(date +%s%N)
  code=0
  for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "FAIL: tur $round (tohum $seed): the program still runs 20 s after Çıkış"
    tail -n 30 "$log"
    exit 1
  fi
  wait "$app_pid" || code=$?
  app_pid=
  ms=$(( ($(date +%s%N) - clicked) / 1000000 ))
  echo "  çıkış $ms ms, kod $code"
  end_carriers "$work/ayar"
  grep -q "kapanış" "$log" || { echo "FAIL: tur $round: no \"kapanış\" in the log (not closed through Çıkış?)"; tail -n 30 "$log"; exit 1; }
  [ "$code" -eq 0 ] || { echo "FAIL: tur $round: exit code $code"; tail -n 30 "$log"; cat "$work/out.txt"; exit 1; }
  [ "$ms" -le 10000 ] || { echo "FAIL: tur $round (tohum $seed): the process ended $ms ms after Çıkış"; tail -n 30 "$log"; exit 1; }
  # Nothing from QML or Qt on the error stream.
  qml=$(grep -c -E "qrc:|qml:|QML|TypeError" "$work/out.txt" || true)
  [ "$qml" -eq 0 ] || { echo "FAIL: tur $round: $qml QML lines on stderr"; head -n 5 "$work/out.txt"; exit 1; }
done
echo "OK: $rounds tur"
