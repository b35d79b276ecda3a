#include "core/compose/compliance.h"

#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Items {
    std::vector<ComplianceItem>& out;
    void Add(std::string id, std::string title, std::string level, std::string detail, std::string basis) {
        out.push_back({std::move(id), std::move(title), std::move(level), std::move(detail), std::move(basis)});
    }
};

std::string F(double v, std::string_view p) { return Compliance::Format(v, p); }

std::string OptMm(const std::optional<double>& v) { return v ? F(*v, "0.#") : std::string(); }

void AddGlasses(Items& items, const PhotoSpec& spec, const FaceAnalysis& analysis) {
    const GlassesRule rule = spec.Glasses.value_or(GlassesRule{});
    const double glare = analysis.Metrics ? analysis.Metrics->LensGlare : 0.0;
    const bool glareFlag = glare > 0.004;
    const std::string conditions = rule.ConditionsTr ? Join(*rule.ConditionsTr, "; ") : std::string();
    std::string basis = rule.Source.value_or("kaynak yok");
    if (rule.Verified) basis += " — " + *rule.Verified;
    const std::string glareText = " (göz çevresi parlama %" + F(glare * 100, "0.0") + ")";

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
        items.Add("glasses", "Gözlük", glareFlag ? "warn" : "manual",
                  "ülke kuralı doğrulanmamış — gözlüksüz çekim önerilir" + glareText, basis);
    }
}

void AddFaceChecks(Items& items, const PhotoSpec& spec, const FaceMetrics& m, const Recipe& recipe) {
    using C = Compliance;
    items.Add("roll", "Baş eğimi (roll)", C::Lvl(m.Roll()),
              F(m.RollDeg, "+0.0;-0.0") + "° → göz çizgisi yataya döndürüldü", "ICAO: göz çizgisi yatay");

    std::string pose = "yaw " + F(m.YawDeg, "+0.0;-0.0") + "°, pitch " + F(m.PitchDeg, "+0.0;-0.0") + "°";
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

    const double lstar = recipe.Develop && recipe.Develop->FaceLstarAfter
                             ? *recipe.Develop->FaceLstarAfter
                             : Developer::PredictFaceLstar(m.FaceLstar);
    items.Add("exposure", "Yüz pozlaması", C::Lvl(m.ExposureLevel(lstar)),
              "yüz L* " + F(lstar, "0") + " (geliştirme sonrası; < 50 / > 80 sarı), patlak %" +
                  F(m.FaceClipHigh * 100, "0.0"),
              "NVİ: yüz net ve aydınlık");

    if (!std::isnan(m.BackgroundUnevenness)) {
        items.Add("backdrop_shadow", "Kaynak fonda gölge", C::Lvl(m.BackgroundShadow()),
                  "ΔL* " + F(m.BackgroundUnevenness, "0") +
                      " (> 12 sarı; fon değiştirilir, saç kenarını kontrol edin)",
                  "NVİ: fonda gölge yok");
    }
    items.Add("shadow", "Yüzde gölge dengesi", spec.Biometric ? C::Lvl(m.Shadow()) : "pass",
              "sol–sağ yanak ΔL* " + F(m.ShadowDeltaL, "+0.0;-0.0") + " (> 12 sarı)",
              "NVİ: ışık eşit, gölge yok");
}

}  // namespace

std::string Compliance::Lvl(CheckLevel level) {
    switch (level) {
        case CheckLevel::Pass: return "pass";
        case CheckLevel::Warn: return "warn";
        case CheckLevel::Fail: return "fail";
        default: return "manual";
    }
}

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
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    std::string mant;
    for (const char* p = buf; *p != 'e'; ++p) {
        if (*p != '.') mant += *p;
    }
    const int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    const int keep = exp10 + 1 + decimals;
    std::string n;
    if (keep >= static_cast<int>(mant.size())) {
        n = mant + std::string(static_cast<std::size_t>(keep) - mant.size(), '0');
    } else if (keep >= 0) {
        n = mant.substr(0, static_cast<std::size_t>(keep));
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
    if (n.size() < static_cast<std::size_t>(decimals) + 1) {
        n.insert(0, static_cast<std::size_t>(decimals) + 1 - n.size(), '0');
    }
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

    if (c.EffectiveDpi < 0.75 * c.Dpi) {
        items.Add("effective_dpi", "Etkin çözünürlük", c.EffectiveDpi < 0.5 * c.Dpi ? "fail" : "warn",
                  F(c.EffectiveDpi, "0") + " dpi (hedef " + std::to_string(c.Dpi) + ")", "baskı kalitesi");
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

    if (const auto& eye = spec.EyeLineFromBottomMm; eye && (eye->Min || eye->Max)) {
        items.Add("eye_line", "Göz çizgisi (alttan)", eye->Contains(c.EyeFromBottomMm, 0.2) ? "pass" : "fail",
                  F(c.EyeFromBottomMm, "0.0") + " mm", "spec");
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

    {
        std::vector<std::string> allowed;
        if (spec.Background && spec.Background->Colors) allowed = *spec.Background->Colors;
        bool accepted = allowed.empty();
        for (const auto& col : allowed) {
            if (col.size() != c.Background.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < col.size() && same; ++i) {
                same = std::tolower(static_cast<unsigned char>(col[i])) ==
                       std::tolower(static_cast<unsigned char>(c.Background[i]));
            }
            accepted = accepted || same;
        }
        items.Add("background", "Zemin rengi", accepted ? "pass" : "fail",
                  c.Background + " (izinli: " + Join(allowed, ", ") + ")", "NVİ: beyaz desensiz");
    }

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
    report.Overall = fail ? "fail" : warn ? "warn" : "pass";
    report.PrintAllowed = !spec.Biometric || !(analysis.Gate && analysis.Gate->Level == GateLevel::Red);
    return report;
}

}  // namespace selvano
