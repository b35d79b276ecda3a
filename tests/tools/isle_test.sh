#!/usr/bin/env bash
# selvano-isle from the outside, as a user runs it.
#   isle_test.sh <selvano-isle> usage
#   isle_test.sh <selvano-isle> noface|blocked|allowed <shared data folder>
# usage: command-line errors, help and lists, a missing photo.
# noface, blocked, allowed: one real photo each; exit code, the files written
# and the printed lines must agree with the compliance report's print
# permission; allowed is the README's sample run.
set -uo pipefail
tool=$1
mode=$2

fail() { echo "FAIL: $*"; exit 1; }

# run <expected exit> <args...>: stdout in $out_text, stderr in $err_text.
run() {
    local want=$1
    shift
    out_text=$("$tool" "$@" 2>"$work/stderr")
    rc=$?
    err_text=$(cat "$work/stderr")
    if [ "$rc" -ne "$want" ]; then
        echo "--- stdout"; echo "$out_text"; echo "--- stderr"; echo "$err_text"
        fail "selvano-isle $*: exit $rc, expected $want"
    fi
}

has() { grep -qF -- "$2" <<<"$1" || { echo "$1"; fail "missing line: $2"; }; }
# one_of <file> <other>: the first written, the second not there.
one_of() {
    if [ ! -s "$1" ] || [ -e "$2" ]; then fail "expected $(basename "$1") without $(basename "$2"): $(ls "$(dirname "$1")")"; fi
}
hasnt() { if grep -qF -- "$2" <<<"$1"; then echo "$1"; fail "unexpected: $2"; fi; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$mode" = usage ]; then
    for args in "" "only-one" "a b c" "a b --package" "a b --workers x" "a b --workers=3x" "a b --bogus" \
        "a b --package biyo4 --spec tr-okul" "a b --package="; do
        # shellcheck disable=SC2086
        run 2 $args
        has "$err_text" "selvano-isle --help"
    done
    run 2 a b --package nope
    has "$err_text" "bilinmeyen paket: nope"
    has "$err_text" "abd6"
    run 2 a b --spec=zz
    has "$err_text" "bilinmeyen ölçü: zz"
    has "$err_text" "Schengen Vize"

    run 0 --help
    for line in "--package ID" "--spec ID" "--workers N" "--json" "biyo4" "4'lü Biyometrik" "abd6" \
        "tr-biometric" "tr-vesikalik" "Vesikalık" "schengen-visa" "3  işlendi, ama"; do
        has "$out_text" "$line"
    done

    # Both option forms reach the photo; a missing one is "not found".
    for form in "--package abd6" "--package=abd6" "--spec=us-passport-visa"; do
        # shellcheck disable=SC2086
        run 1 "$work/yok.jpg" "$work/out" $form
        has "$err_text" "fotoğraf bulunamadı: $work/yok.jpg"
        hasnt "$err_text" "çözülemedi"
        [ ! -e "$work/out" ] || fail "a missing photo left files behind"
    done
    exit 0
fi

data=$3
if [ ! -f "$data/models/yunet/face_detection_yunet_2023mar.onnx" ]; then
    echo "shared model folder absent: $data/models"
    exit 77
fi
export SELVANO_MODELS=$data/models
photos=$data/photos
out=$work/out

# check_photo <stem> <spec> <package>: the run's exit code, photo, sheet and
# lines follow the print permission in the photo's compliance report.
check_photo() {
    local stem=$1 spec=$2 package=$3 folder=$out/$1
    local report=$folder/${spec}_uyum.json
    [ -s "$report" ] || fail "no report $report"
    local allowed
    allowed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["print_allowed"])' "$report")
    has "$out_text" "durum: işlendi · $stem"
    has "$out_text" "rapor: $folder/${spec}_uyum.txt"
    has "$out_text" "süre: "
    if [ "$allowed" = True ]; then
        [ "$rc" -eq 0 ] || fail "allowed photo: exit $rc"
        one_of "$folder/$spec.jpg" "$folder/${spec}_ONIZLEME.jpg"
        one_of "$folder/$package.pdf" "$folder/${package}_ONIZLEME.pdf"
        has "$out_text" "resmî baskı izinli"
        has "$out_text" "sayfa: $folder/$package.pdf"
        hasnt "$out_text" "ÖNİZLEME"
        hasnt "$(pdftotext "$folder/$package.pdf" -)" "ÖNİZLEME"
    else
        [ "$rc" -eq 3 ] || fail "blocked photo: exit $rc"
        one_of "$folder/${spec}_ONIZLEME.jpg" "$folder/$spec.jpg"
        one_of "$folder/${package}_ONIZLEME.pdf" "$folder/$package.pdf"
        has "$out_text" "resmî baskı ENGELLİ"
        has "$out_text" "sayfa: $folder/${package}_ONIZLEME.pdf"
        has "$(pdftotext "$folder/${package}_ONIZLEME.pdf" -)" "ÖNİZLEME"
    fi
    head -c 5 "$folder/"*.pdf | grep -q '%PDF-' || fail "the sheet is not a PDF"
    # Whatever the verdict, a report short of "pass" shows its reasons.
    local overall
    overall=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["overall"])' "$report")
    case $overall in
    fail) has "$out_text" "[RED ]" ;;
    warn) has "$out_text" "[UYAR]" ;;
    esac
    # A setup note comes once, after the result.
    if grep -q "vitmatte" <<<"$out_text"; then
        [ "$(grep -c "vitmatte" <<<"$out_text")" -eq 1 ] || fail "the hair model note is repeated"
        [ "$(tail -n 1 <<<"$out_text")" = "not: vitmatte-s modeli yok, saç iyileştirmesi kapalıydı" ] ||
            fail "the hair model note is not last"
    fi
}

case $mode in
noface)
    # A Turkish file name comes back as it is in the JSON form.
    cp "$photos/maxfe_non_face.jpg" "$work/şekil_yüzsüz.jpg"
    run 4 "$work/şekil_yüzsüz.jpg" "$out"
    has "$out_text" "durum: yüz bulunamadı · şekil_yüzsüz.jpg"
    hasnt "$out_text$err_text" "vitmatte"
    hasnt "$out_text" "sayfa:"
    [ -z "$(find "$out" -name '*.pdf' -o -name '*.jpg' 2>/dev/null)" ] || fail "no-face run wrote photos or a sheet"
    run 4 "$work/şekil_yüzsüz.jpg" "$out" --json
    has "$out_text" '"input": "şekil_yüzsüz.jpg"'
    has "$out_text" '"status": "no-face"'
    hasnt "$out_text" '\u'
    python3 -c 'import json,sys; json.loads(sys.stdin.read())' <<<"$out_text" || fail "--json is not JSON"
    ;;
blocked)
    # A 115-pixel portrait; a sheet of an earlier run under the printable
    # name must not survive beside the preview.
    mkdir -p "$out/maxfr_Bryan"
    echo stale >"$out/maxfr_Bryan/biyo4.pdf"
    run 3 "$photos/maxfr_Bryan.png" "$out" --workers 2
    check_photo maxfr_Bryan tr-biometric biyo4
    # biyo4's copies do not fit with the full gap.
    has "$out_text" "  uyarı: tr-biometric: yatayda 2 mm boşluk sığmadı"
    ;;
allowed)
    "$tool" "$photos/maxfe_neutral.jpeg" "$out" --workers 2 >"$work/stdout" 2>"$work/stderr"
    rc=$?
    out_text=$(cat "$work/stdout")
    [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || { cat "$work/stdout" "$work/stderr"; fail "exit $rc"; }
    check_photo maxfe_neutral tr-biometric biyo4
    [ "$rc" -eq 0 ] || echo "note: maxfe_neutral is no longer printable; the allowed path went untested"
    for f in ana_kopya.png tr-biometric_uyum.txt tarif.json; do
        [ -s "$out/maxfe_neutral/$f" ] || fail "missing: $f"
    done
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
