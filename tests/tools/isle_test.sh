#!/usr/bin/env bash
# selvano-isle from the outside: command-line errors, then (with "run") one
# real frame to the package sheet.
#   isle_test.sh <selvano-isle> usage
#   isle_test.sh <selvano-isle> run <shared data folder>
set -uo pipefail
tool=$1
case $2 in
usage)
    for args in "" "only-one" "a b c" "a b --package" "a b --workers x" "a b --bogus"; do
        # shellcheck disable=SC2086
        "$tool" $args >/dev/null 2>&1
        rc=$?
        if [ "$rc" -ne 2 ]; then echo "args '$args': exit $rc, expected 2"; exit 1; fi
    done
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    "$tool" /nonexistent/photo.jpg "$out" >/dev/null 2>&1
    rc=$?
    if [ "$rc" -ne 1 ]; then echo "missing photo: exit $rc, expected 1"; exit 1; fi
    if [ -n "$(ls -A "$out")" ]; then echo "missing photo left files behind"; exit 1; fi
    ;;
run)
    data=$3
    if [ ! -f "$data/models/yunet/face_detection_yunet_2023mar.onnx" ]; then
        echo "shared model folder absent: $data/models"
        exit 77
    fi
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    SELVANO_MODELS=$data/models "$tool" "$data/photos/maxfe_neutral.jpeg" "$out" >"$out/summary.json" || {
        cat "$out/summary.json"; exit 1; }
    grep -q '"status": "ok"' "$out/summary.json" || { cat "$out/summary.json"; exit 1; }
    for f in ana_kopya.png tr-biometric.jpg tr-biometric_uyum.json tr-biometric_uyum.txt tarif.json biyo4.pdf; do
        # A photo that may not be printed officially is written as a preview.
        if [ "$f" = tr-biometric.jpg ] && [ -f "$out/maxfe_neutral/tr-biometric_ONIZLEME.jpg" ]; then continue; fi
        [ -s "$out/maxfe_neutral/$f" ] || { echo "missing: $f"; ls -l "$out/maxfe_neutral"; exit 1; }
    done
    head -c 5 "$out/maxfe_neutral/biyo4.pdf" | grep -q '%PDF-' || { echo "biyo4.pdf is not a PDF"; exit 1; }
    ;;
esac
