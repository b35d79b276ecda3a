#pragma once

#include <string>
#include <vector>

#include "core/print/package_catalog.h"

namespace selvano {

// The package fit report of --check-packages: one line per package in
// catalogue order. Stateless; any thread.
struct PackageReport {
    // "<id padded to 10> <paper padded to 6> <cells> hücre boşluk <gx>/<gy> mm
    // <warnings joined by "; ">", or "<id padded to 10> SIĞMIYOR: <message>"
    // when the layout fails.
    static std::vector<std::string> Lines(const PackageCatalog& catalog);
};

}  // namespace selvano
