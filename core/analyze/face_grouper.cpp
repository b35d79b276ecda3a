/*
 * Clusters face frames into people. Group sets aside frames without an embedding, sorts the rest
 * by capture time and fills a symmetric distance matrix through Distance. It then merges the
 * closest pair of groups until the best average distance exceeds Threshold. Groups are lists of
 * indices into the sorted frames, so the matrix, the final ordering and the names all depend on
 * that sort staying fixed. Confidence is computed last, from the finished groups.
 */
#include "core/analyze/face_grouper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/master/round_dec.h"

namespace selvano {

// Starts from 1 - cosine, so 0 is identical, and adjusts for time when both frames are dated. With
// the defaults and cosine 0.5, shots at the same instant give 0.5 - 0.12 = 0.38 and merge, while
// shots 45 s apart give 0.5 + 0.11 = 0.61 and do not. The result can be negative.
double FaceGrouper::Distance(const GroupFrame& a, const GroupFrame& b, const GroupingOptions& o) {
    double d = 1 - a.Embedding->Cosine(*b.Embedding);
    if (a.Taken && b.Taken) {
        double t = std::abs(std::chrono::duration<double>(a.Taken->Utc - b.Taken->Utc).count());
        d += o.TimeWeight * std::min(1.0, t / o.TimeScaleSec);
        if (t < o.BurstSec) d -= o.BurstBonus;
    }
    return d;
}

GroupingResult FaceGrouper::Group(std::span<const GroupFrame> frames, const std::optional<GroupingOptions>& options) {
    const GroupingOptions o = options.value_or(GroupingOptions{});
    GroupingResult result;
    // Points into the caller's span, which must outlive the call.
    std::vector<const GroupFrame*> f;
    for (const GroupFrame& frame : frames) {
        if (frame.Embedding)
            f.push_back(&frame);
        else
            result.Unassigned.push_back(frame.Name);
    }
    // Dated frames come first, by time, then undated ones; name breaks ties, so numbering does not
    // depend on input order unless names repeat too.
    std::stable_sort(f.begin(), f.end(), [](const GroupFrame* a, const GroupFrame* b) {
        if (a->Taken.has_value() != b->Taken.has_value()) return a->Taken.has_value();
        if (a->Taken && a->Taken->Utc != b->Taken->Utc) return a->Taken->Utc < b->Taken->Utc;
        return a->Name < b->Name;
    });

    const std::size_t n = f.size();
    std::vector<double> d(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) d[i * n + j] = d[j * n + i] = Distance(*f[i], *f[j], o);

    auto link = [&](const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
        double s = 0;
        for (std::size_t i : a)
            for (std::size_t j : b) s += d[i * n + j];
        return s / static_cast<double>(a.size() * b.size());
    };

    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < n; ++i) groups.push_back({i});
    while (groups.size() > 1) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t ba = 0, bb = 0;
        for (std::size_t a = 0; a < groups.size(); ++a)
            for (std::size_t b = a + 1; b < groups.size(); ++b) {
                double l = link(groups[a], groups[b]);
                // Strict comparison keeps the first of equal pairs, which makes merging
                // deterministic.
                if (l < best) {
                    best = l;
                    ba = a;
                    bb = b;
                }
            }
        if (best > o.Threshold) break;
        groups[ba].insert(groups[ba].end(), groups[bb].begin(), groups[bb].end());
        // bb is greater than ba, so erasing it leaves ba's position valid.
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(bb));
    }
    // The smallest index is a group's earliest frame, so person 1 is whoever appears first.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return *std::min_element(a.begin(), a.end()) < *std::min_element(b.begin(), b.end());
    });

    for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto& g = groups[k];
        const double m = static_cast<double>(g.size());
        double cohesionDist = 0;
        if (g.size() >= 2) {
            double s = 0;
            for (std::size_t i : g)
                for (std::size_t j : g) s += d[i * n + j];
            // The sum includes the zero diagonal, so m / (m - 1) corrects the mean to distinct
            // pairs: two frames 0.3 apart give 0.6 / 4 * 2 = 0.3.
            cohesionDist = s / (m * m) * m / std::max(m - 1, 1.0);
        }
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t other = 0; other < groups.size(); ++other)
            if (other != k) nearest = std::min(nearest, link(g, groups[other]));
        // With no rival group, 2 drives separation to 1 under the default threshold.
        if (groups.size() < 2) nearest = 2;
        const double separation = std::clamp((nearest - o.Threshold) / 0.3, 0.0, 1.0);
        const double cohesion = std::clamp((o.Threshold - cohesionDist) / o.Threshold, 0.0, 1.0);
        // A single frame has no cohesion to measure, so its confidence tops out at 0.8.
        const double confidence = g.size() < 2 ? separation * 0.8 : 0.5 * separation + 0.5 * cohesion;

        FrameGroup out;
        out.Id = static_cast<int>(k) + 1;
        // Names follow merge order, which need not be time order.
        for (std::size_t i : g) out.Frames.push_back(f[i]->Name);
        out.Confidence = RoundDec(confidence, 2);
        out.Label = "Kişi " + std::to_string(k + 1);
        result.Groups.push_back(std::move(out));
    }
    return result;
}

}  // namespace selvano
