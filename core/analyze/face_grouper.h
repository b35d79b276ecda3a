#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analyze/face_embedding.h"
#include "core/json/date_time_offset.h"

namespace selvano {

// One frame to group.
struct GroupFrame {
    std::string Name;
    std::optional<DateTimeOffset> Taken;
    // None without a face or without the recogniser.
    std::optional<FaceEmbedding> Embedding;
    // Carried, not used by the grouping.
    double FaceScore = 0;
};

// One person.
struct FrameGroup {
    int Id = 0;
    std::vector<std::string> Frames;
    // 0 to 1, two decimals.
    double Confidence = 0;
    std::string Label;

    bool operator==(const FrameGroup&) const = default;
};

struct GroupingResult {
    std::vector<FrameGroup> Groups;
    // Frames without an embedding, in input order.
    std::vector<std::string> Unassigned;

    bool operator==(const GroupingResult&) const = default;
};

struct GroupingOptions {
    double Threshold = 0.52;
    double TimeWeight = 0.22;
    double TimeScaleSec = 90;
    double BurstBonus = 0.12;
    double BurstSec = 8;
};

// Average-linkage clustering of frames by face embedding, with capture
// times pulling one burst together and pushing distant shots apart.
// Stateless; any thread.
struct FaceGrouper {
    static GroupingResult Group(std::span<const GroupFrame> frames,
                                const std::optional<GroupingOptions>& options = std::nullopt);
    // Both frames must have an embedding.
    static double Distance(const GroupFrame& a, const GroupFrame& b, const GroupingOptions& options);
};

}  // namespace selvano
