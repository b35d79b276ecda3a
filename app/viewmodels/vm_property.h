#pragma once

#include <QString>

#include <cmath>
#include <type_traits>

namespace selvano {

// The equality a bindable setter skips on: values by value, objects by
// identity, two not-a-number doubles as equal, a null and an empty text as
// different.
template <class T>
bool SvSame(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>)
        return a == b || (std::isnan(a) && std::isnan(b));
    else if constexpr (std::is_same_v<T, QString>)
        // None (null) and an empty text are different values: a notice bar
        // shows for an empty text and hides for none.
        return a == b && a.isNull() == b.isNull();
    else
        return a == b;
}

}  // namespace selvano

// A bindable property: getter, setter that does nothing for an equal value,
// and its own change signal.
#define SV_PROPERTY(Type, Name, Init)                                          \
    Q_PROPERTY(Type Name READ Name WRITE Set##Name NOTIFY Name##Changed)       \
public:                                                                        \
    Type Name() const { return m_##Name; }                                     \
    void Set##Name(Type const& value) {                                        \
        if (::selvano::SvSame(m_##Name, value)) return;                        \
        m_##Name = value;                                                      \
        emit Name##Changed();                                                  \
    }                                                                          \
    Q_SIGNAL void Name##Changed();                                             \
                                                                               \
private:                                                                       \
    Type m_##Name = Init;

// The same with a change hook, Name##Hook(), that the class defines; it runs
// after the value is stored and before the property's own signal.
#define SV_PROPERTY_HOOK(Type, Name, Init)                                     \
    Q_PROPERTY(Type Name READ Name WRITE Set##Name NOTIFY Name##Changed)       \
public:                                                                        \
    Type Name() const { return m_##Name; }                                     \
    void Set##Name(Type const& value) {                                        \
        if (::selvano::SvSame(m_##Name, value)) return;                        \
        m_##Name = value;                                                      \
        Name##Hook();                                                          \
        emit Name##Changed();                                                  \
    }                                                                          \
    Q_SIGNAL void Name##Changed();                                             \
                                                                               \
private:                                                                       \
    Type m_##Name = Init;
