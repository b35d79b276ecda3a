#pragma once

#include <string>
#include <vector>

#include "app/services/archive_service.h"
#include "core/print/package_catalog.h"

namespace selvano {

// The archive operations of the automatic run's extra screenshots: reprints
// of a test job to files and its digital delivery files, each written to
// the log.
//
// Only jobs the same run made are touched: the newest index row matching
// "deneme" whose number is among ownJobs. Blocks (sheets, compositions); run
// it on a background task. A reprint that ends with Ok false or is refused
// is logged like a success; other failures are thrown.
struct AutoArchive {
    static constexpr const char* SearchText = "deneme";

    // False (with a log line) when no such job was found.
    static bool Exercise(const ArchiveService& archives, const PackageCatalog& catalog,
                         const std::vector<std::string>& ownJobs);
};

}  // namespace selvano
