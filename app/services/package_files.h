#pragma once

#include <memory>
#include <vector>

#include "core/print/package_catalog.h"

namespace selvano {

// The package catalogue over the settings folder: the studio's paketler.json
// there, dropped packages logged, saves written crash-safe. Any thread.
struct PackageFiles {
    // PackageCatalog::Load for SelvanoPaths::Dir(), logging to Log.
    static PackageCatalog Load(std::shared_ptr<const SpecDb> db);
    // Writes exactly these packages; the old file stays whole on failure.
    static void Save(const std::vector<PackageDef>& packages);
};

}  // namespace selvano
