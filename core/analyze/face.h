#pragma once

#include <array>

namespace selvano {

// One detected face in the pixels of the image that was searched: box,
// confidence and five keypoints (x, y pairs: the subject's right eye, left
// eye, nose tip, right and left mouth corner).
struct Face {
    float X = 0;
    float Y = 0;
    float W = 0;
    float H = 0;
    float Score = 0;
    std::array<float, 10> Kps{};

    float Cx() const { return X + W * 0.5f; }
    float Cy() const { return Y + H * 0.5f; }
    float Area() const { return W * H; }

    // Box and keypoints times s, shifted by (dx, dy); the score is kept.
    Face Scaled(float s, float dx, float dy) const;

    // Every number equal, NaN counting as equal to NaN.
    bool operator==(const Face& other) const;
};

}  // namespace selvano
