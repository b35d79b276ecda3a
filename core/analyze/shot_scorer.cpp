/*
 * Turns the measurements of one face into a list of scored components, a weighted mean of them and
 * a total that caps can lower. Score maps a measurement to a fraction of full marks, often through
 * Ramp, and hands it with its check level to a local helper that appends the component and, where
 * due, its reason. The fraction and the level are worked out separately, so points can be lost
 * without a reason. The order of the helper's calls is the order of components and reasons in the
 * result. The mean is taken once the components are in, and the caps come last.
 */
#include "core/analyze/shot_scorer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/develop/develop_params.h"
#include "core/master/round_dec.h"

namespace selvano {

namespace {

std::string Fmt(const char* format, double v) {
    // Longer text is cut to 63 characters by snprintf, never written past the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string Whole(double v) { return Fmt("%.0f", v); }

// Rounded to a whole number, ties to even, signed; zero as "0".
std::string SignedWhole(double v) {
    double r = std::nearbyint(v);
    // Also catches negative zero: -0.4 rounds to -0, which would otherwise print with a sign.
    if (r == 0) return "0";
    return Fmt("%+.0f", r);
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

bool Flags(CheckLevel level) { return level == CheckLevel::Warn || level == CheckLevel::Fail; }

}  // namespace

double ShotScorer::Ramp(double value, double ok, double bad) {
    // An unmeasured value costs no points.
    if (std::isnan(value)) return 1;
    // Works in either direction, since ok may lie above or below bad. With ok 2 and bad 6, a value
    // of 3 gives (6 - 3) / (6 - 2) = 0.75.
    return Clamp01((bad - value) / (bad - ok));
}

ShotScore ShotScorer::Score(const FaceAnalysis& a, const ScoreConfig* settings) {
    const ScoreConfig& c = settings ? *settings : ScoreConfig::Default();
    ShotScore s;
    // Without landmarks nothing can be scored: both totals stay 0, the component list stays empty,
    // and the reason tells a missing face from missing landmarks.
    if (!a.Metrics) {
        s.Reasons->push_back(a.Face ? "yüz noktaları bulunamadı" : "yüz yok");
        s.Caps->push_back("no_landmarks");
        return s;
    }
    const FaceMetrics& m = *a.Metrics;

    auto add = [&](const char* id, const char* name, std::string value, std::string reason, CheckLevel level,
                   double fraction) {
        // A component without a configured weight gets 0: it is still listed, with its own reason,
        // but neither moves the mean nor adds to the frame's reasons.
        const double* w = c.Weight(id);
        ScoreComponent comp;
        comp.Id = id;
        comp.Name = name;
        comp.Score = RoundDec(fraction * 100, 1);
        comp.Weight = w ? *w : 0;
        comp.Value = std::move(value);
        if (Flags(level)) {
            comp.Reason = reason;
            if (!reason.empty() && comp.Weight > 0) s.Reasons->push_back(reason);
        }
        s.Components->push_back(std::move(comp));
    };

    {
        // Sharpness is scored on a log scale; the added 1 keeps a value of 0 finite. With limits 9
        // and 999, a sharpness of 99 gives (2 - 1) / (3 - 1) = 0.5.
        const double lo = std::log10(1 + c.P("sharp_lo"));
        const double hi = std::log10(1 + c.P("sharp_hi"));
        const double f = Clamp01((std::log10(1 + m.EyeSharpness) - lo) / (hi - lo));
        const CheckLevel level = m.Sharp();
        add("sharpness", "Netlik (göz bölgesi)", Whole(m.EyeSharpness),
            level == CheckLevel::Fail ? "bulanık" : "hafif bulanık", level, f);
    }
    {
        // Scores the predicted lightness, not the measured one; the value text shows both.
        const double l = Developer::PredictFaceLstar(m.FaceLstar);
        const double lmin = c.P("face_lstar_min"), lmax = c.P("face_lstar_max");
        double d = 0;
        if (l < lmin)
            d = lmin - l;
        else if (l > lmax)
            d = l - lmax;
        const double pen = c.P("clip_high_penalty");
        // With a minimum of 60, a span of 20 and a penalty of 2, a lightness of 50 and 0.1 clipped
        // highlights give 1 - 10/20 - 0.2 = 0.3.
        const double f = Clamp01(1 - d / c.P("face_lstar_span") - pen * m.FaceClipHigh - pen * m.FaceClipLow);
        const char* reason = m.FaceClipHigh > 0.05 ? "yüzde parlama/patlama" : l < 50 ? "yüz karanlık" : "yüz çok parlak";
        add("exposure", "Yüz pozlaması",
            "L* " + Whole(m.FaceLstar) + " → " + Whole(l) + ", patlak %" + Fmt("%.1f", m.FaceClipHigh * 100), reason,
            m.ExposureLevel(l), f);
    }
    // The more closed eye decides; kept outside the block because the eye cap below needs it too.
    const double ear = std::min(m.EarA, m.EarB);
    {
        const double closed = c.P("ear_closed");
        const double f = Clamp01((ear - closed) / (c.P("ear_open") - closed));
        add("eyes_open", "Gözler açık", "EAR " + Fmt("%.2f", m.EarA) + "/" + Fmt("%.2f", m.EarB),
            ear < 0.2 ? "göz kırpık" : "gözler yarı kapalı", m.EyesOpen(), f);
    }
    {
        const double f = std::min(Ramp(m.MouthGap, c.P("mouth_ok"), c.P("mouth_bad")),
                                  Ramp(-m.SmileLift, -c.P("smile_ok"), -c.P("smile_bad")));
        const CheckLevel closed = m.MouthClosed();
        // An open mouth takes precedence: the smile's level and reason count only when the mouth
        // check passes.
        const bool open = closed != CheckLevel::Pass;
        add("mouth_neutral", "Ağız kapalı / nötr",
            "aralık %" + Fmt("%.1f", m.MouthGap * 100) + ", köşe " + Fmt("%+.1f", m.SmileLift * 100) + "%",
            open ? "ağız açık" : "gülümsüyor", open ? closed : m.Neutral(), f);
    }
    add("gaze", "Bakış kameraya", Fmt("%+.2f", m.GazeH), "bakış kayık", m.Gaze(),
        Ramp(std::abs(m.GazeH), 0, c.P("gaze_bad")));
    add("roll", "Baş eğimi", Fmt("%+.1f", m.RollDeg) + "°", "baş eğik", m.Roll(),
        Ramp(std::abs(m.RollDeg), c.P("roll_ok"), c.P("roll_bad")));
    {
        const double yaw = std::abs(m.YawDeg), pitch = std::abs(m.PitchDeg);
        const double f = std::min(Ramp(yaw, c.P("yaw_ok"), c.P("yaw_bad")), Ramp(pitch, c.P("pitch_ok"), c.P("pitch_bad")));
        add("yaw_pitch", "Baş duruşu (dönüş/eğim)",
            "yaw " + SignedWhole(m.YawDeg) + "°, pitch " + SignedWhole(m.PitchDeg) + "°",
            yaw / 5 >= pitch / 6 ? "baş dönük" : m.PitchWord(), m.Pose(), f);
    }
    add("face_shadow", "Yüzde gölge", "ΔL* " + SignedWhole(m.ShadowDeltaL), "yüzde gölge", m.Shadow(),
        Ramp(std::abs(m.ShadowDeltaL), c.P("shadow_ok"), c.P("shadow_bad")));
    add("background_shadow", "Fonda gölge",
        std::isnan(m.BackgroundUnevenness) ? std::string("ölçülemedi") : "ΔL* " + Whole(m.BackgroundUnevenness),
        "fonda gölge", m.BackgroundShadow(), Ramp(m.BackgroundUnevenness, c.P("bg_ok"), c.P("bg_bad")));
    {
        const double multi = c.P("multi_face");
        const bool several = a.MultipleFaces();
        add("single_face", "Tek yüz", std::to_string(a.Sheet.SimilarFaces) + " yüz", "birden fazla yüz",
            several ? CheckLevel::Warn : CheckLevel::Pass, several ? multi : 1);
    }
    {
        const double yellow = c.P("gate_yellow");
        // A missing gate counts as green and so earns full marks.
        const GateLevel g = a.Gate ? a.Gate->Level : GateLevel::Green;
        const double f = g == GateLevel::Red ? 0 : g == GateLevel::Yellow ? yellow : 1;
        const CheckLevel level = g == GateLevel::Red      ? CheckLevel::Fail
                                 : g == GateLevel::Yellow ? CheckLevel::Warn
                                                          : CheckLevel::Pass;
        add("resolution", "Çözünürlük", "baş " + Whole(a.Gate ? a.Gate->HeadPx : 0) + " px",
            g == GateLevel::Red ? "çözünürlük düşük" : "çözünürlük sınırda", level, f);
    }

    double sumW = 0, sumWS = 0;
    for (const ScoreComponent& comp : *s.Components) {
        sumW += comp.Weight;
        sumWS += comp.Weight * comp.Score;
    }
    // Dividing by the weight sum lets the weights add up to anything: scores 80 and 40 with
    // weights 3 and 1 give 280 / 4 = 70.
    s.Uncapped = sumW > 0 ? RoundDec(sumWS / sumW, 1) : 0;
    double total = s.Uncapped;

    const double* gateCap = c.Cap("gate_red");
    if (a.Gate && a.Gate->Level == GateLevel::Red && gateCap && total > *gateCap) {
        s.Caps->push_back("gate_red");
        // The resolution component has already given this reason unless its weight is 0, so it is
        // added only when absent.
        if (std::find(s.Reasons->begin(), s.Reasons->end(), "çözünürlük düşük") == s.Reasons->end())
            s.Reasons->push_back("çözünürlük düşük");
        total = *gateCap;
    }
    // The fixed fail level of the eyes, not the ramp's zero point.
    const double* eyesCap = c.Cap("eyes_closed");
    // Compared with the total after the gate cap, so the lower cap wins and a cap is named only if
    // it lowered the total. From 82, caps of 50 and 60 give 50 and name only the gate.
    if (ear < 0.2 && eyesCap && total > *eyesCap) {
        s.Caps->push_back("eyes_closed");
        total = *eyesCap;
    }
    s.Total = RoundDec(total, 1);
    return s;
}

}  // namespace selvano
