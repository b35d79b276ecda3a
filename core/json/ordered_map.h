#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvano {

// A text-keyed map that keeps its entries in the order they were first
// added; setting an existing key replaces its value in place. Meant for the
// small maps of records (names by language, timings by label).
template <class V>
class OrderedMap {
public:
    using Entry = std::pair<std::string, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries) Set(e.first, e.second);
    }

    void Set(std::string_view key, V value) {
        for (auto& e : entries_) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::string(key), std::move(value));
    }

    // Exact, case-sensitive lookup; null when the key is missing.
    const V* Find(std::string_view key) const {
        for (const auto& e : entries_) {
            if (e.first == key) return &e.second;
        }
        return nullptr;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const OrderedMap&) const = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace selvano
