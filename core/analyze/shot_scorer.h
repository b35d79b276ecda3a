#pragma once

#include "core/analyze/face_analysis.h"
#include "core/analyze/score_config.h"
#include "core/analyze/shot_score.h"

namespace selvano {

// The 0 to 100 frame score: eleven weighted components from the face
// measurements, then the caps for a red resolution gate and closed eyes.
// Stateless; any thread.
struct ShotScorer {
    // Throws KeyNotFoundError when the table lacks a threshold.
    static ShotScore Score(const FaceAnalysis& analysis, const ScoreConfig* settings = nullptr);
    // 1 for NaN, else (bad - value) / (bad - ok) clamped to 0..1.
    static double Ramp(double value, double ok, double bad);
};

}  // namespace selvano
