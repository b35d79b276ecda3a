#pragma once

#include <array>

namespace selvano {

// Outlines on the 478-point face mesh, in drawing order. The feature lists
// are always used as Eye1, Eye2, Lips, Brow1, Brow2; Lips is the outer lip
// line.
struct MeshRegions {
    static constexpr std::array<int, 36> FaceOval{
        10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377,
        152, 148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
    static constexpr std::array<int, 16> Eye1{33,  246, 161, 160, 159, 158, 157, 173,
                                              133, 155, 154, 153, 145, 144, 163, 7};
    static constexpr std::array<int, 16> Eye2{263, 466, 388, 387, 386, 385, 384, 398,
                                              362, 382, 381, 380, 374, 373, 390, 249};
    static constexpr std::array<int, 20> Lips{61,  185, 40,  39,  37, 0,  267, 269, 270, 409,
                                              291, 375, 321, 405, 314, 17, 84,  181, 91,  146};
    static constexpr std::array<int, 10> Brow1{70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
    static constexpr std::array<int, 10> Brow2{300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
};

}  // namespace selvano
