#pragma once

#include <memory>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// A list that records share without copying and compare by identity: a
// changed list is a new object. Null is absent: left out when writing, and
// a document's null reads as null.
template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

template <class T>
SharedList<T> MakeList(std::vector<T> items) {
    return std::make_shared<const std::vector<T>>(std::move(items));
}

namespace json_detail {
template <class T>
struct IsOptional<std::shared_ptr<const T>> : std::true_type {};
}  // namespace json_detail

template <class T>
struct JsonCodec<std::shared_ptr<const T>> {
    static void Write(JsonWriter& w, const std::shared_ptr<const T>& v) {
        if (v) {
            JsonCodec<T>::Write(w, *v);
        } else {
            w.Null();
        }
    }
    static std::shared_ptr<const T> Read(const JsonValue& v) {
        if (v.Type == JsonValue::Kind::Null) return nullptr;
        return std::make_shared<const T>(JsonCodec<T>::Read(v));
    }
};

}  // namespace selvano
