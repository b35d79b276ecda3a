/*
 * Turns a measured face height into a head height in full-resolution pixels and grades it against
 * fixed limits. Evaluate fills the verdict and appends the operator's messages in a fixed order:
 * level, background cutting, RAW advice. A green frame from a RAW file gets no message.
 */
#include "core/import/resolution_gate.h"

#include <cmath>
#include <cstdio>

namespace selvano {
namespace {

constexpr double kRedBelow = 400;
constexpr double kGreenFrom = 800;
constexpr double kMattingBelow = 200;
// Crown to chin, in face-box heights.
constexpr double kHeadPerFace = 1.257;

std::string Whole(double v) {
    char buf[32];
    // std::round takes halves away from zero first, since %.0f alone may round them to even: 376.5
    // prints as 377.
    std::snprintf(buf, sizeof buf, "%.0f", std::round(v));
    return buf;
}

}  // namespace

const char* GateLevelName(GateLevel level) {
    switch (level) {
        case GateLevel::Red: return "red";
        case GateLevel::Yellow: return "yellow";
        case GateLevel::Green: return "green";
    }
    return "red";
}

GateLevel ResolutionGate::Classify(double headPx) {
    if (headPx < kRedBelow) return GateLevel::Red;
    if (headPx < kGreenFrom) return GateLevel::Yellow;
    return GateLevel::Green;
}

ResolutionGate ResolutionGate::Evaluate(SourceFormat format, double faceHeightPx, double megapixels, double scale) {
    ResolutionGate g;
    // A 300 px face at scale 1 gives 377.1 px, which is red; at scale 2 it gives 754.2 px, yellow.
    g.HeadPx = faceHeightPx * kHeadPerFace * scale;
    g.Level = Classify(g.HeadPx);
    g.Megapixels = megapixels;
    g.MattingUnreliable = g.HeadPx < kMattingBelow;
    g.RawRecommended = format == SourceFormat::Jpeg || format == SourceFormat::Png || format == SourceFormat::Heic;
    if (g.Level == GateLevel::Red)
        g.Messages.push_back("Çözünürlük yetersiz: baş yüksekliği " + Whole(g.HeadPx) + " px (< " + Whole(kRedBelow) +
                             "). Resmî çıktı engellenir; daha yakın/yüksek çözünürlükte çekin.");
    else if (g.Level == GateLevel::Yellow)
        g.Messages.push_back("Çözünürlük sınırda: baş yüksekliği " + Whole(g.HeadPx) + " px (önerilen ≥ " +
                             Whole(kGreenFrom) + ").");
    // The 200 in this text is written out and must follow kMattingBelow. Below that limit the
    // level is red too, so both messages appear.
    if (g.MattingUnreliable) g.Messages.push_back("Baş 200 px'in altında: zemin kesme de güvenilmez.");
    if (g.RawRecommended)
        g.Messages.push_back(
            "RAW önerilir: beyaz dengesi/pozlama kurtarma ve saç kenarı için makinede RAW (dikey, en yüksek "
            "çözünürlük) çekin.");
    return g;
}

}  // namespace selvano
