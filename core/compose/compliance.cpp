/*
 * Turns the measurements of one composed photo into a list of checks with Turkish texts, an
 * overall verdict and a separate permission to print. Evaluate runs from top to bottom and appends
 * items to the report through a thin wrapper, with helpers for the face, the glasses and the
 * geometry against the source frame. Levels are the plain strings "pass", "warn", "fail" and
 * "manual", and the final loop reads them back, so every item must be added before it. The
 * permission to print does not follow from the overall verdict; it is worked out from a few
 * blocking conditions of its own.
 */
#include "core/compose/compliance.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "core/develop/develop_params.h"

namespace selvano {

namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) s += sep;
        s += parts[i];
    }
    return s;
}

// Holds a reference to the report's own list, so it must not outlive the report. The braces in Add
// fill ComplianceItem by position: id, title, level, detail, basis.
struct Items {
    std::vector<ComplianceItem>& out;
    void Add(std::string id, std::string title, std::string level, std::string detail, std::string basis) {
        out.push_back({std::move(id), std::move(title), std::move(level), std::move(detail), std::move(basis)});
    }
};

std::string F(double v, std::string_view p) { return Compliance::Format(v, p); }

// An open bound gives an empty text, so a range with only a minimum of 32 is shown as "32–".
std::string OptMm(const std::optional<double>& v) { return v ? F(*v, "0.#") : std::string(); }

// Share of the photo's top row that the cut-out may touch (stray hairs)
// before the head counts as running off the top edge.
constexpr double kTopEdgeShare = 0.02;

// Landmark face presence below which the frame is not taken for a face.
constexpr float kMinFacePresence = 0.5f;

// Source edges a head reaches past: left, right, top.
struct EdgesPast {
    bool Left = false;
    bool Right = false;
    bool Top = false;
    bool Any() const { return Left || Right || Top; }
};

// A point exactly on the tolerance still counts as inside. The bottom edge is left out here;
// Evaluate judges it from UncoveredBottomFrac instead.
EdgesPast Past(const std::vector<PointD>& points, double width, double tol) {
    EdgesPast e;
    for (const PointD& p : points) {
        e.Left = e.Left || p.X < -tol;
        e.Right = e.Right || p.X > width + tol;
        e.Top = e.Top || p.Y < -tol;
    }
    return e;
}

// Where the face (the landmark mesh) and the whole head reach past the
// source frame's side or top edges. The head is the mesh with, over its
// upper half, an ellipse from chin to crown a fifth wider than the mesh (ears
// and the skull's sides). A margin of 2 % of the head height absorbs the
// crown estimate's error.
struct HeadCut {
    EdgesPast Face;
    EdgesPast Head;
};

// Gives none when landmarks, head geometry or source size are missing, and Evaluate then treats
// the head as not cut. Both point sets are in source pixels.
std::optional<HeadCut> CutByFrame(const FaceAnalysis& a) {
    if (!a.Landmarks || !a.Head || a.SourceWidth <= 0 || a.SourceHeight <= 0) return std::nullopt;
    const Landmarks& lm = *a.Landmarks;
    const HeadGeometry& h = *a.Head;
    // The up vector turned by a quarter. For an upright head, up is (0, -1) with y growing
    // downwards, which gives (1, 0), the image's right.
    const double sideX = -h.UpY, sideY = h.UpX;  // image right along the eye line
    std::vector<PointD> mesh;
    double sMin = std::numeric_limits<double>::max(), sMax = -sMin;
    for (int i = 0; i < Landmarks::Mesh; ++i) {
        mesh.push_back({lm.X[i], lm.Y[i]});
        // Signed distance of the point from the chin along the eye line, so the width is measured
        // across the head even when the head is tilted.
        const double s = (lm.X[i] - h.ChinX) * sideX + (lm.Y[i] - h.ChinY) * sideY;
        sMin = std::min(sMin, s);
        sMax = std::max(sMax, s);
    }
    std::vector<PointD> head = mesh;
    // 0.6 of the full width is 1.2 times its half: a mesh from -100 to 100 gives an ellipse from
    // -120 to 120. The ellipse's centre lies half a head height above the chin, so its top meets
    // the crown.
    const double centre = (sMin + sMax) / 2, halfW = 0.6 * (sMax - sMin), halfH = h.HeadHeightPx / 2;
    // From 0 to pi the sine is not negative, so the 33 points stay on the upper half. At k = 16
    // the cosine is 0 and the sine 1, which puts u at the full head height.
    for (int k = 0; k <= 32; ++k) {
        const double t = 3.141592653589793 * k / 32;  // right side, crown, left side
        const double s = centre + halfW * std::cos(t);
        const double u = halfH + halfH * std::sin(t);
        head.push_back({h.ChinX + s * sideX + u * h.UpX, h.ChinY + s * sideY + u * h.UpY});
    }
    // In pixels: a head 600 px high may pass an edge by 12 px before it counts as cut.
    const double tol = 0.02 * std::fabs(h.HeadHeightPx);
    // The head set contains the whole mesh, so a cut face always means a cut head too. Evaluate
    // relies on this when it tests the head first and then asks whether the face is affected.
    return HeadCut{Past(mesh, a.SourceWidth, tol), Past(head, a.SourceWidth, tol)};
}

std::string EdgeNames(const EdgesPast& e) {
    std::vector<std::string> names;
    if (e.Left) names.emplace_back("sol");
    if (e.Right) names.emplace_back("sağ");
    if (e.Top) names.emplace_back("üst");
    return Join(names, ", ");
}

// Shares of the photo whose points lie left and right of the source frame.
std::optional<std::pair<double, double>> UncoveredSides(const FaceAnalysis& a, const Recipe& recipe,
                                                        const ComposeResult& c) {
    const auto& m = recipe.Geometry.MasterFromSource;
    // The matrix needs exactly six values before they are indexed below. The negated comparison
    // also turns away a NaN scale, which a plain "<= 0" would let through.
    if (m.size() != 6 || a.SourceWidth <= 0 || c.Image.Width <= 0 || c.Image.Height <= 0 ||
        !(c.MasterFromPhoto.Scale() > 0)) {
        return std::nullopt;
    }
    const Affine masterFromSource{m[0], m[1], m[2], m[3], m[4], m[5]};
    // The matrix is inverted next, and a scale close to zero has no usable inverse.
    if (!(masterFromSource.Scale() > 1e-6)) return std::nullopt;
    const Affine sourceFromMaster = masterFromSource.Inverse();
    // Applied from left to right: a photo pixel goes to the master first, then to the source,
    // where the frame's edges are known.
    const Affine sourceFromPhoto = c.MasterFromPhoto.Then(sourceFromMaster);
    constexpr int kGrid = 64;
    int left = 0, right = 0;
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            // Samples cell centres, so a photo 1000 px wide is first probed at x = 7.8. Each of
            // the 4096 samples weighs the same, and the 2 % limit in Evaluate is passed from 82
            // samples on one side.
            const PointD p = sourceFromPhoto.Apply((i + 0.5) * c.Image.Width / kGrid, (j + 0.5) * c.Image.Height / kGrid);
            left += p.X < 0;
            right += p.X > a.SourceWidth;
        }
    }
    return std::pair{static_cast<double>(left) / (kGrid * kGrid), static_cast<double>(right) / (kGrid * kGrid)};
}

// Glasses are never passed or failed here: the item is "manual" or "warn", so it can lower the
// overall verdict to a warning at most.
void AddGlasses(Items& items, const PhotoSpec& spec, const FaceAnalysis& analysis) {
    const GlassesRule rule = spec.Glasses.value_or(GlassesRule{});
    const double glare = analysis.Metrics ? analysis.Metrics->LensGlare : 0.0;
    // Without metrics the glare is 0 and raises no flag. A share of 0.006 is flagged and shown as
    // %0.6.
    const bool glareFlag = glare > 0.004;
    const std::string conditions = rule.ConditionsTr ? Join(*rule.ConditionsTr, "; ") : std::string();
    std::string basis = rule.Source.value_or("kaynak yok");
    if (rule.Verified) basis += " — " + *rule.Verified;
    const std::string glareText = " (göz çevresi parlama %" + F(glare * 100, "0.0") + ")";

    // Where glasses are forbidden the level stays "manual" even with glare; the glare only adds a
    // hint at the start of the text.
    if (rule.Policy == "not-allowed") {
        std::string d = glareFlag ? "göz çevresinde olası cam yansıması — " : "";
        d += "gözlük YASAK: gözlüklüyse RED, gözlüksüz yeniden çekin" + glareText;
        items.Add("glasses", "Gözlük", "manual", d, basis);
    } else if (rule.Policy == "allowed-if-needed") {
        if (glareFlag) {
            items.Add("glasses", "Gözlük / yansıma", "warn",
                      "göz çevresinde olası cam yansıması; gözlüklüyse ışığı ya da başı hafif eğip yeniden "
                      "çekin. Kural: " + conditions + glareText,
                      basis);
        } else {
            items.Add("glasses", "Gözlük / yansıma", "manual", conditions + glareText, basis);
        }
    } else if (rule.Policy == "allowed") {
        items.Add("glasses", "Gözlük / yansıma", "manual", conditions + glareText, basis);
    } else {
        // Any policy text not matched above lands here and is reported as a country rule that has
        // not been confirmed.
        items.Add("glasses", "Gözlük", glareFlag ? "warn" : "manual",
                  "ülke kuralı doğrulanmamış — gözlüksüz çekim önerilir" + glareText, basis);
    }
}

// The levels come from the metrics' own methods, while the limits quoted in the texts are typed in
// here. A changed limit in one place must be changed in the other as well.
void AddFaceChecks(Items& items, const PhotoSpec& spec, const FaceMetrics& m, const Recipe& recipe) {
    using C = Compliance;
    items.Add("roll", "Baş eğimi (roll)", C::Lvl(m.Roll()),
              F(m.RollDeg, "+0.0;-0.0") + "° → göz çizgisi yataya döndürüldü", "ICAO: göz çizgisi yatay");

    std::string pose = "yaw " + F(m.YawDeg, "+0.0;-0.0") + "°, pitch " + F(m.PitchDeg, "+0.0;-0.0") + "°";
    // Names the pitch direction only when the pose is not a pass and pitch weighs more than yaw
    // against its own limit. Yaw 6 with pitch 9 compares 1.5 to 1.2 and gets the word; yaw 9 with
    // pitch 9 compares 1.5 to 1.8 and does not.
    if (m.Pose() != CheckLevel::Pass && std::fabs(m.PitchDeg) / 6 > std::fabs(m.YawDeg) / 5) {
        pose += " (" + m.PitchWord() + ")";
    }
    pose += " (sınır ±5°/±6° sarı, ±8°/±10° kırmızı; landmark tahmini)";
    items.Add("pose", "Baş duruşu (yaw/pitch)", C::Lvl(m.Pose()), pose, "ICAO: tam cepheden");

    items.Add("eyes_open", "Gözler açık", C::Lvl(m.EyesOpen()),
              "EAR " + F(m.EarA, "0.00") + "/" + F(m.EarB, "0.00") + " (< 0,20 kapalı)",
              "ICAO/NVİ: gözler açık");
    items.Add("mouth_closed", "Ağız kapalı", C::Lvl(m.MouthClosed()),
              "dudak aralığı yüz yüksekliğinin %" + F(m.MouthGap * 100, "0.0") + "'i (> %3 açık)",
              "ICAO: ağız kapalı");
    items.Add("neutral", "Nötr ifade", C::Lvl(m.Neutral()),
              "ağız köşesi " + F(m.SmileLift * 100, "+0.0;-0.0") + "% (eksi = yukarı)", "ICAO: nötr ifade");
    items.Add("gaze", "Bakış kameraya", C::Lvl(m.Gaze()),
              "iris sapması " + F(m.GazeH, "+0.00;-0.00") + " (|·| > 0,12 sarı)", "NVİ: kameraya bakış");
    items.Add("sharpness", "Netlik (göz bölgesi)", C::Lvl(m.Sharp()),
              "Laplace varyansı " + F(m.EyeSharpness, "0") + " (< 80 sarı, < 40 kırmızı)", "NVİ: keskin");

    // Exposure is judged on the developed face: the value stored in the recipe if there is one,
    // otherwise a prediction from the measured lightness.
    const double lstar = recipe.Develop && recipe.Develop->FaceLstarAfter
                             ? *recipe.Develop->FaceLstarAfter
                             : Developer::PredictFaceLstar(m.FaceLstar);
    items.Add("exposure", "Yüz pozlaması", C::Lvl(m.ExposureLevel(lstar)),
              "yüz L* " + F(lstar, "0") + " (geliştirme sonrası; < 50 / > 80 sarı), patlak %" +
                  F(m.FaceClipHigh * 100, "0.0"),
              "NVİ: yüz net ve aydınlık");

    // NaN stands for no measurement of the backdrop, and then the item is left out rather than
    // shown with "NaN" in its text.
    if (!std::isnan(m.BackgroundUnevenness)) {
        items.Add("backdrop_shadow", "Kaynak fonda gölge", C::Lvl(m.BackgroundShadow()),
                  "ΔL* " + F(m.BackgroundUnevenness, "0") +
                      " (> 12 sarı; fon değiştirilir, saç kenarını kontrol edin)",
                  "NVİ: fonda gölge yok");
    }
    // A photo that is not biometric passes whatever the shadow is, but the measured difference is
    // still shown.
    items.Add("shadow", "Yüzde gölge dengesi", spec.Biometric ? C::Lvl(m.Shadow()) : "pass",
              "sol–sağ yanak ΔL* " + F(m.ShadowDeltaL, "+0.0;-0.0") + " (> 12 sarı)",
              "NVİ: ışık eşit, gölge yok");
}

}  // namespace

// These exact strings are compared again when Evaluate forms the overall verdict. Any level
// outside the three named ones becomes "manual", which does not affect it.
std::string Compliance::Lvl(CheckLevel level) {
    switch (level) {
        case CheckLevel::Pass: return "pass";
        case CheckLevel::Warn: return "warn";
        case CheckLevel::Fail: return "fail";
        default: return "manual";
    }
}

// Only the part before ';' is read; the minus sign is written by the code itself. The count of
// characters after the dot sets the decimals, and one '#' lets all trailing zeros go, so "0.#"
// shows 35 as "35" and 34.5 as "34.5".
std::string Compliance::Format(double v, std::string_view pattern) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    const std::string_view first = pattern.substr(0, pattern.find(';'));
    const bool signAlways = !first.empty() && first.front() == '+';
    const std::size_t dot = first.find('.');
    const int decimals = dot == std::string_view::npos ? 0 : static_cast<int>(first.size() - dot - 1);
    const bool optional = first.find('#') != std::string_view::npos;

    // 15 significant digits, then halves away from zero at the shown digit.
    char buf[48];
    // Rounding works on decimal digits because the binary value can lie just under a half: 2.675
    // is stored slightly lower, yet its 15 digits read 2.67500000000000 and give "2.68" with two
    // decimals.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    std::string mant;
    for (const char* p = buf; *p != 'e'; ++p) {
        if (*p != '.') mant += *p;
    }
    const int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    // How many digits of the mantissa stay. For 0.125 with two decimals the exponent is -1, so
    // keep is 2: "12" stays, the next digit 5 rounds it up to "13", and padding makes it "0.13".
    const int keep = exp10 + 1 + decimals;
    std::string n;
    // The number is longer than the 15 known digits, so the rest is filled with zeros.
    if (keep >= static_cast<int>(mant.size())) {
        n = mant + std::string(static_cast<std::size_t>(keep) - mant.size(), '0');
    } else if (keep >= 0) {
        n = mant.substr(0, static_cast<std::size_t>(keep));
        // The carry runs left through nines: 9.96 with one decimal keeps "99", turns it into "00"
        // and gains a leading 1, giving "10.0". With keep at 0 there is no digit to raise and the
        // inserted 1 is the result, so 0.06 becomes "0.1".
        if (mant[static_cast<std::size_t>(keep)] >= '5') {
            int i = static_cast<int>(n.size()) - 1;
            while (i >= 0 && n[static_cast<std::size_t>(i)] == '9') n[static_cast<std::size_t>(i--)] = '0';
            if (i < 0) {
                n.insert(n.begin(), '1');
            } else {
                ++n[static_cast<std::size_t>(i)];
            }
        }
    }
    // Makes sure the split below finds one whole digit besides the decimals. A negative keep
    // leaves n empty, and this fills it with zeros.
    if (n.size() < static_cast<std::size_t>(decimals) + 1) {
        n.insert(0, static_cast<std::size_t>(decimals) + 1 - n.size(), '0');
    }
    // Tested after rounding, so a small negative value is not shown as minus zero: -0.04 with
    // "+0.0;-0.0" gives "+0.0".
    const bool zero = n.find_first_not_of('0') == std::string::npos;
    std::string intPart = n.substr(0, n.size() - static_cast<std::size_t>(decimals));
    std::string frac = n.substr(n.size() - static_cast<std::size_t>(decimals));
    const std::size_t lead = intPart.find_first_not_of('0');
    intPart = lead == std::string::npos ? "0" : intPart.substr(lead);
    if (optional) {
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
    }
    std::string out;
    if (v < 0 && !zero) {
        out = "-";
    } else if (signAlways) {
        out = "+";
    }
    out += intPart;
    if (!frac.empty()) out += "." + frac;
    return out;
}

// Checks whose input is absent are mostly skipped, so the number of items varies from photo to
// photo. The order of the Add calls is the order of the items in the report.
ComplianceReport Compliance::Evaluate(const PhotoSpec& spec, std::string_view shownId,
                                      const FaceAnalysis& analysis, const Recipe& recipe,
                                      const ComposeResult& c) {
    ComplianceReport report;
    report.Spec = std::string(shownId);
    report.SpecName = spec.NameTr();
    report.Biometric = spec.Biometric;
    Items items{report.Items};

    if (const auto& g = analysis.Gate) {
        const char* level = g->Level == GateLevel::Red ? "fail" : g->Level == GateLevel::Yellow ? "warn" : "pass";
        std::string d = F(g->HeadPx, "0") + " px (kırmızı < 400, sarı < 800)";
        if (g->MattingUnreliable) d += "; zemin kesme güvenilmez";
        items.Add("resolution", "Çözünürlük (baş yüksekliği)", level, d, "Selvano kapısı (Faz 0 §7g)");
    }

    // A photo delivered at a pixel size shows every enlargement as it is;
    // a print hides a little.
    const bool enlarged = c.AtPixelSize ? std::round(c.EffectiveDpi) < c.Dpi : c.EffectiveDpi < 0.75 * c.Dpi;
    // An item appears only when the photo is enlarged. For a print at 300 dpi, 240 gives none, 200
    // warns and 140 fails; at a pixel size, 299.6 rounds to 300 and gives none, while 299.4 warns.
    if (enlarged) {
        items.Add("effective_dpi", "Etkin çözünürlük", c.EffectiveDpi < 0.5 * c.Dpi ? "fail" : "warn",
                  F(c.EffectiveDpi, "0") + " dpi (hedef " + std::to_string(c.Dpi) + ")" +
                      (c.AtPixelSize ? "; piksel ölçüsüne büyütüldü" : ""),
                  "baskı kalitesi");
    }
    if (c.AtPixelSize && spec.Size.W > 0 && spec.Size.H > 0 && c.Image.Height > 0) {
        const double pxAspect = static_cast<double>(c.Image.Width) / c.Image.Height;
        const double mmAspect = spec.Size.W / spec.Size.H;
        // A relative difference up to 0.5 % is put down to whole pixels: 413×531 px fits 35×45 mm
        // and adds nothing, while 600×600 px is reported. The level is "pass" because the item
        // only informs.
        if (std::fabs(pxAspect / mmAspect - 1) > 0.005) {
            items.Add("pixel_size", "Piksel ölçüsü", "pass",
                      std::to_string(c.Image.Width) + "×" + std::to_string(c.Image.Height) + " px (en/boy " +
                          F(pxAspect, "0.000") + ") ölçünün " + F(spec.Size.W, "0.#") + "×" + F(spec.Size.H, "0.#") +
                          " mm oranından (" + F(mmAspect, "0.000") +
                          ") farklı; piksel ölçüsü esas alındı, mm değerleri genişliğe göre (" +
                          F(c.Image.Width / spec.Size.W, "0.0") + " px/mm)",
                  "spec: dijital piksel ölçüsü");
        }
    }

    if (const auto& range = spec.HeadHeightMm) {
        items.Add("head_height", "Baş yüksekliği (çene–tepe)", range->Contains(c.HeadMm, 0.2) ? "pass" : "fail",
                  F(c.HeadMm, "0.0") + " mm (aralık " + OptMm(range->Min) + "–" + OptMm(range->Max) +
                      "); tepe: " + recipe.Geometry.CrownMode,
                  "ICAO 9303-3 / spec");
    } else {
        items.Add("head_height", "Baş yüksekliği", "pass",
                  F(c.HeadMm, "0.0") + " mm (ölçüde aralık yok; varsayılan oran)", "ürün varsayılanı");
    }

    // A range with neither bound set has nothing to check and adds no item.
    if (const auto& eye = spec.EyeLineFromBottomMm; eye && (eye->Min || eye->Max)) {
        items.Add("eye_line", "Göz çizgisi (alttan)", eye->Contains(c.EyeFromBottomMm, 0.2) ? "pass" : "fail",
                  F(c.EyeFromBottomMm, "0.0") + " mm", "spec");
    }

    // Kept for the end of the method, where it also blocks printing. The face measurements are
    // still added below even when this is true.
    const bool notAFace = analysis.Landmarks && analysis.Landmarks->Confidence < kMinFacePresence;
    if (notAFace) {
        items.Add("face_presence", "Yüz doğrulanamadı", "fail",
                  "yüz olasılığı " + F(analysis.Landmarks->Confidence, "0.00") +
                      " (< 0,50): karedeki nesne yüz olarak doğrulanamadı, ölçümler anlamsız — yüzü açık, "
                      "kameraya dönük yeniden çekin",
                  "ICAO: yüz tam ve açık görünür");
    }
    if (analysis.Metrics) AddFaceChecks(items, spec, *analysis.Metrics, recipe);

    if (analysis.MultipleFaces()) {
        items.Add("single_face", "Tek kişi", "warn",
                  "karede " + std::to_string(analysis.Sheet.SimilarFaces) + " yüz; en büyüğü kullanıldı",
                  "NVİ: başka kişi/nesne yok");
    }
    if (analysis.Sheet.IsSheet) {
        items.Add("sheet", "Kaynak bir baskı sayfası", "warn",
                  std::to_string(analysis.Sheet.SimilarFaces) + " yüzlü sayfa (eski arşiv/tarama?)", "ürün");
    }
    // Up to 2 % missing at the bottom is ignored, more warns, and more than 12 % fails.
    if (c.UncoveredBottomFrac > 0.02) {
        items.Add("framing", "Kadraj (omuzlar)", c.UncoveredBottomFrac > 0.12 ? "fail" : "warn",
                  "çıktının alttan %" + F(c.UncoveredBottomFrac * 100, "0") +
                      "'i kaynak karenin dışında — daha geniş (bel üstü) çekin",
                  "NVİ: yüz ortalı, omuzlar");
    }
    if (recipe.Geometry.HeadClippedTop) {
        items.Add("framing_top", "Kadraj (baş üstü)", "fail",
                  "saç/baş kaynak karenin üst kenarında kesik — başın üstünde boşluk bırakarak çekin",
                  "NVİ: saçla birlikte tamamen görünür");
    }
    // Both branches use the same id and exclude each other, and neither runs when the source
    // itself clips the head, which has already failed above. The straight cut with background over
    // it is tested first.
    if (!recipe.Geometry.HeadClippedTop && c.TopCutSubjectFrac > kTopEdgeShare) {
        items.Add("framing_crown", "Kadraj (saç üst kenarda)", "warn",
                  "saç/baş fotoğrafta düz bir çizgiyle kesik, üstünde zemin var (genişliğin %" +
                      F(c.TopCutSubjectFrac * 100, "0") +
                      " kadarı) — ana kopya başın üstünü tutmuyor; başın üstünde boşluk bırakarak çekin",
                  "NVİ: saçla birlikte tamamen görünür");
    } else if (!recipe.Geometry.HeadClippedTop && c.TopEdgeSubjectFrac > kTopEdgeShare) {
        items.Add("framing_crown", "Kadraj (saç üst kenarda)", "warn",
                  "saç/baş fotoğrafın üst kenarına değiyor (üst satırın %" + F(c.TopEdgeSubjectFrac * 100, "0") +
                      " kadarı) — başın üstü kesik görünür; kadrajı elle düzeltin ya da başın üstünde boşluk "
                      "bırakarak çekin",
                  "NVİ: saçla birlikte tamamen görünür");
    }
    const std::optional<HeadCut> cut = CutByFrame(analysis);
    const bool headCut = cut && cut->Head.Any();
    // A cut head already fails, so the milder warning about uncovered sides is given only when the
    // head is whole. If the face itself is cut, only the edges it passes are named.
    if (headCut) {
        const bool face = cut->Face.Any();
        items.Add("framing_head", "Kadraj (yüz/baş kesik)", "fail",
                  std::string(face ? "yüz" : "baş") + " kaynak karenin " + EdgeNames(face ? cut->Face : cut->Head) +
                      " kenarında kesik — tüm baş karede kalacak biçimde yeniden çekin",
                  "NVİ: yüz ve baş tamamen görünür");
    } else if (const auto sides = UncoveredSides(analysis, recipe, c); sides && std::max(sides->first, sides->second) > 0.02) {
        items.Add("framing_sides", "Kadraj (yanlar)", "warn",
                  "çıktının solda %" + F(sides->first * 100, "0") + ", sağda %" + F(sides->second * 100, "0") +
                      "'i kaynak karenin dışında (omuz/saç) — daha geniş çekin",
                  "NVİ: yüz ortalı, omuzlar");
    }

    {
        std::vector<std::string> allowed;
        if (spec.Background && spec.Background->Colors) allowed = *spec.Background->Colors;
        // A spec that lists no colours accepts any background.
        bool accepted = allowed.empty();
        for (const auto& col : allowed) {
            // The texts are compared without regard to case, so "#ffffff" matches "#FFFFFF". Equal
            // length is needed before the loop, which indexes both strings with one counter.
            if (col.size() != c.Background.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < col.size() && same; ++i) {
                // The cast is needed because tolower is undefined for negative char values other
                // than EOF.
                same = std::tolower(static_cast<unsigned char>(col[i])) ==
                       std::tolower(static_cast<unsigned char>(c.Background[i]));
            }
            accepted = accepted || same;
        }
        items.Add("background", "Zemin rengi", accepted ? "pass" : "fail",
                  c.Background + " (izinli: " + Join(allowed, ", ") + ")", "NVİ: beyaz desensiz");
    }

    // Unsuitable retouching fails a biometric photo only; other photos pass, but the reasons are
    // still listed.
    items.Add("retouch", "Rötuş biyometriğe uygun",
              spec.Biometric && !recipe.Retouch.BiometricSafe ? "fail" : "pass",
              recipe.Retouch.BiometricSafe ? "yalnız netleştirme/hafif cilt/WB; yüz sentezi yok"
                                           : Join(recipe.Retouch.Reasons, "; "),
              "ICAO PQ: görünümü değiştiren rötuş yok");
    items.Add("edges", "Saç/örtü kenarı", "manual",
              "zemin kesme kenarını büyütüp kontrol edin (hale/kalıntı red sebebi)", "ICAO PQ");
    AddGlasses(items, spec, analysis);
    items.Add("head_cover", "Başlık / örtü", "manual",
              "zorunlu dinî örtüde yüz çene ucundan alına kadar görünür; şapka yok", "NVİ");

    // The partial case is asked only of a spec that counts as verified, and its warning shows the
    // stored date text, or nothing if there is none.
    if (!spec.IsVerified()) {
        items.Add("spec_verified", "Ölçü kaynağı", "warn", "bu ölçü resmî kaynaktan doğrulanmamış (tohum veri)",
                  "specs.json");
    } else if (spec.IsPartiallyVerified()) {
        items.Add("spec_verified", "Ölçü kaynağı", "warn", spec.VerifiedDate.value_or(""), "specs.json");
    }

    bool fail = false;
    bool warn = false;
    for (const auto& item : report.Items) {
        fail = fail || item.Level == "fail";
        warn = warn || item.Level == "warn";
    }
    // One failure outweighs any number of warnings, and "manual" items leave the verdict as it is.
    report.Overall = fail ? "fail" : warn ? "warn" : "pass";
    // Not a face, or a head cut by the frame's edge, is never an official
    // photo of any kind, whatever else passes; a red resolution gate blocks
    // the biometric ones.
    const bool redGate = analysis.Gate && analysis.Gate->Level == GateLevel::Red;
    // Independent of Overall: a wrong background fails the report but does not block printing, and
    // a red gate on a photo that is not biometric does the same. A missing gate blocks nothing.
    report.PrintAllowed = !notAFace && !headCut && !(spec.Biometric && redGate);
    return report;
}

}  // namespace selvano
