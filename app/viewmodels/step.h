#pragma once

#include <QObject>

#include <cstdint>

namespace selvano::workflow {
Q_NAMESPACE

// The six steps of the operator's workflow.
enum class Step : std::int32_t { Wait = 0, Groups = 1, Compare = 2, Package = 3, Review = 4, Print = 5 };
Q_ENUM_NS(Step)

}  // namespace selvano::workflow

namespace selvano {
using workflow::Step;
}  // namespace selvano
