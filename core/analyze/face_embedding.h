#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace selvano {

// A unit-length face feature vector. Kept in memory only: its text form
// never shows the values, and nothing writes it to a file or a log.
class FaceEmbedding {
public:
    FaceEmbedding() = default;
    explicit FaceEmbedding(std::vector<float> values) : values_(std::move(values)) {}

    // Dot product over this vector's length, products in single precision,
    // summed in double; 0 when empty. other must be at least as long.
    double Cosine(const FaceEmbedding& other) const;

    std::size_t Size() const { return values_.size(); }
    const std::vector<float>& Values() const { return values_; }

    // Always "FaceEmbedding(gizli)".
    std::string ToString() const { return "FaceEmbedding(gizli)"; }

    bool operator==(const FaceEmbedding&) const = default;

private:
    std::vector<float> values_;
};

inline std::ostream& operator<<(std::ostream& out, const FaceEmbedding& e) { return out << e.ToString(); }

}  // namespace selvano
