#pragma once

namespace selvano {

// Level of every face and compliance check.
enum class CheckLevel { Pass = 0, Warn = 1, Fail = 2, NotChecked = 3 };

}  // namespace selvano
