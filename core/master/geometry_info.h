#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// The master frame of a master image, from which every output photo is
// placed. Positions in master pixels, points as [x, y].
struct GeometryInfo {
    // Source to master: A, B, C, D, E, F.
    std::vector<double> MasterFromSource;
    double RollCorrectedDeg = 0;
    // Master pixels per source pixel, never above 1.
    double Scale = 0;
    std::vector<double> Chin;
    // The crown used for the head height.
    std::vector<double> Crown;
    // The crown estimated from the head geometry.
    std::vector<double> CrownSkull;
    std::optional<double> HairTopY;
    std::string CrownMode;
    std::vector<double> EyeMid;
    double HeadPx = 0;
    // Above the crown, below the chin, width; in head heights.
    std::vector<double> FrameBoxHeadUnits;
    // Row just below the source frame's lower edge on the centre column.
    std::optional<double> SourceBottomY;
    bool HeadClippedTop = false;

    bool operator==(const GeometryInfo&) const = default;
};

constexpr auto JsonMembers(const GeometryInfo*) {
    using G = GeometryInfo;
    return std::tuple{JsonMember("master_from_source", &G::MasterFromSource),
                      JsonMember("roll_corrected_deg", &G::RollCorrectedDeg),
                      JsonMember("scale", &G::Scale),
                      JsonMember("chin", &G::Chin),
                      JsonMember("crown", &G::Crown),
                      JsonMember("crown_skull", &G::CrownSkull),
                      JsonMember("hair_top_y", &G::HairTopY),
                      JsonMember("crown_mode", &G::CrownMode),
                      JsonMember("eye_mid", &G::EyeMid),
                      JsonMember("head_px", &G::HeadPx),
                      JsonMember("frame_box_head_units", &G::FrameBoxHeadUnits),
                      JsonMember("source_bottom_y", &G::SourceBottomY),
                      JsonMember("head_clipped_top", &G::HeadClippedTop)};
}

}  // namespace selvano
