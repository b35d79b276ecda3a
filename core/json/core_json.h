#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/base/errors.h"
#include "core/json/date_time_offset.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/json/ordered_map.h"

namespace selvano {

// The JSON forms of the core records.
//
// A record takes part by declaring, beside itself in its own namespace, a
// member table in declaration order:
//
//   constexpr auto JsonMembers(const SizeMm*) {
//       return std::tuple{JsonMember("w", &SizeMm::W), JsonMember("h", &SizeMm::H)};
//   }
//
// JsonMember is a stored member (written, read); JsonOutput is a computed
// value from a const member function (written in its place, never read, a
// document member of that name is skipped). Member types: bool, integers,
// enums (as their integer), float, double, std::string, DateTimeOffset,
// std::vector, OrderedMap<V>, other records, and std::optional of any of
// these. An empty optional member is left out when writing, and a null in a
// document makes it empty; null for any other member is a failure.
//
// Reading skips unknown members, leaves lacking ones at the record's default
// initialiser and lets the last of a repeated member win. Everything here is
// stateless and safe to call from any number of threads.

template <class R, class V>
struct JsonField {
    std::string_view Name;
    V R::*Ptr;
};

template <class R, class V>
struct JsonComputed {
    std::string_view Name;
    V (R::*Get)() const;
};

template <class R, class V>
constexpr JsonField<R, V> JsonMember(std::string_view name, V R::*ptr) {
    return {name, ptr};
}

template <class R, class V>
constexpr JsonComputed<R, V> JsonOutput(std::string_view name, V (R::*get)() const) {
    return {name, get};
}

template <class T>
concept JsonRecord = requires { JsonMembers(static_cast<const T*>(nullptr)); };

namespace json_detail {

[[noreturn]] void Fail(const JsonValue& v, std::string_view what);
void ExpectKind(const JsonValue& v, JsonValue::Kind kind, std::string_view what);
// The literal of an integer number (no fraction, no exponent).
std::string_view IntegerText(const JsonValue& v);
float ReadFloat(const JsonValue& v);
double ReadDouble(const JsonValue& v);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace json_detail

template <class T>
struct JsonCodec;

template <>
struct JsonCodec<bool> {
    static void Write(JsonWriter& w, bool v) { w.Bool(v); }
    static bool Read(const JsonValue& v) {
        if (v.Type == JsonValue::Kind::True) return true;
        if (v.Type == JsonValue::Kind::False) return false;
        json_detail::Fail(v, "true ya da false bekleniyordu");
    }
};

template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct JsonCodec<T> {
    static void Write(JsonWriter& w, T v) { w.Int(static_cast<std::int64_t>(v)); }
    static T Read(const JsonValue& v) {
        std::string_view s = json_detail::IntegerText(v);
        T out{};
        auto r = std::from_chars(s.data(), s.data() + s.size(), out);
        if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) {
            json_detail::Fail(v, "tamsayı aralık dışında");
        }
        return out;
    }
};

template <class T>
    requires std::is_enum_v<T>
struct JsonCodec<T> {
    using U = std::underlying_type_t<T>;
    static void Write(JsonWriter& w, T v) { JsonCodec<U>::Write(w, static_cast<U>(v)); }
    static T Read(const JsonValue& v) { return static_cast<T>(JsonCodec<U>::Read(v)); }
};

template <>
struct JsonCodec<float> {
    static void Write(JsonWriter& w, float v) { w.Float(v); }
    static float Read(const JsonValue& v) { return json_detail::ReadFloat(v); }
};

template <>
struct JsonCodec<double> {
    static void Write(JsonWriter& w, double v) { w.Double(v); }
    static double Read(const JsonValue& v) { return json_detail::ReadDouble(v); }
};

template <>
struct JsonCodec<std::string> {
    static void Write(JsonWriter& w, const std::string& v) { w.String(v); }
    static std::string Read(const JsonValue& v) {
        json_detail::ExpectKind(v, JsonValue::Kind::String, "metin bekleniyordu");
        return v.Text;
    }
};

template <>
struct JsonCodec<DateTimeOffset> {
    static void Write(JsonWriter& w, const DateTimeOffset& v) { w.PlainString(v.ToIso()); }
    static DateTimeOffset Read(const JsonValue& v) {
        json_detail::ExpectKind(v, JsonValue::Kind::String, "tarih-saat metni bekleniyordu");
        auto d = DateTimeOffset::ParseIso(v.Text);
        if (!d) json_detail::Fail(v, "geçersiz tarih-saat");
        return *d;
    }
};

template <class T>
struct JsonCodec<std::optional<T>> {
    static void Write(JsonWriter& w, const std::optional<T>& v) {
        if (v) {
            JsonCodec<T>::Write(w, *v);
        } else {
            w.Null();
        }
    }
    static std::optional<T> Read(const JsonValue& v) {
        if (v.Type == JsonValue::Kind::Null) return std::nullopt;
        return JsonCodec<T>::Read(v);
    }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static void Write(JsonWriter& w, const std::vector<T>& v) {
        w.BeginArray();
        for (const auto& e : v) JsonCodec<T>::Write(w, e);
        w.EndArray();
    }
    static std::vector<T> Read(const JsonValue& v) {
        json_detail::ExpectKind(v, JsonValue::Kind::Array, "dizi bekleniyordu");
        std::vector<T> out;
        out.reserve(v.Items.size());
        for (const auto& e : v.Items) out.push_back(JsonCodec<T>::Read(e));
        return out;
    }
};

template <class V>
struct JsonCodec<OrderedMap<V>> {
    static void Write(JsonWriter& w, const OrderedMap<V>& m) {
        w.BeginObject();
        for (const auto& [key, value] : m) {
            w.Key(key);
            JsonCodec<V>::Write(w, value);
        }
        w.EndObject();
    }
    static OrderedMap<V> Read(const JsonValue& v) {
        json_detail::ExpectKind(v, JsonValue::Kind::Object, "nesne bekleniyordu");
        OrderedMap<V> out;
        for (const auto& [key, value] : v.Members) out.Set(key, JsonCodec<V>::Read(value));
        return out;
    }
};

template <JsonRecord T>
struct JsonCodec<T> {
    static void Write(JsonWriter& w, const T& r) {
        w.BeginObject();
        std::apply([&](const auto&... m) { (WriteMember(w, r, m), ...); }, Members());
        w.EndObject();
    }

    static T Read(const JsonValue& v) {
        json_detail::ExpectKind(v, JsonValue::Kind::Object, "nesne bekleniyordu");
        T r{};
        for (const auto& member : v.Members) {
            std::apply(
                [&](const auto&... m) { (ReadMember(r, member.first, member.second, m) || ...); },
                Members());
        }
        return r;
    }

private:
    static constexpr auto Members() { return JsonMembers(static_cast<const T*>(nullptr)); }

    template <class V>
    static void WriteMember(JsonWriter& w, const T& r, const JsonField<T, V>& m) {
        const V& value = r.*m.Ptr;
        if constexpr (json_detail::IsOptional<V>::value) {
            if (!value) return;
        }
        w.Key(m.Name);
        JsonCodec<V>::Write(w, value);
    }

    template <class V>
    static void WriteMember(JsonWriter& w, const T& r, const JsonComputed<T, V>& m) {
        w.Key(m.Name);
        JsonCodec<std::remove_cvref_t<V>>::Write(w, (r.*m.Get)());
    }

    template <class V>
    static bool ReadMember(T& r, const std::string& name, const JsonValue& value,
                           const JsonField<T, V>& m) {
        if (name != m.Name) return false;
        r.*m.Ptr = JsonCodec<V>::Read(value);
        return true;
    }

    template <class V>
    static bool ReadMember(T&, const std::string& name, const JsonValue&,
                           const JsonComputed<T, V>& m) {
        return name == m.Name;
    }
};

// Whole documents of the covered types.
struct CoreJson {
    template <class T>
    static std::string Write(const T& value) {
        JsonWriter w;
        JsonCodec<T>::Write(w, value);
        return w.Take();
    }

    // Nothing when the document is the literal null. Throws JsonFormatError.
    template <class T>
    static std::optional<T> Read(std::string_view text) {
        JsonValue root = JsonValue::Parse(text);
        if (root.Type == JsonValue::Kind::Null) return std::nullopt;
        return JsonCodec<T>::Read(root);
    }

    template <class T>
    static std::optional<T> Read(std::istream& in) {
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) throw IoError("okuma hatası");
        return Read<T>(text);
    }
};

}  // namespace selvano
