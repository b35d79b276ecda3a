/*
 * Connects the package catalogue to the settings folder: the catalogue does the reading and
 * writing logic, while the callbacks given here send its messages to the log and its bytes through
 * AtomicFile.
 */
#include "app/services/package_files.h"

#include "app/services/log.h"
#include "archive/atomic_file.h"
#include "archive/selvano_paths.h"

namespace selvano {

PackageCatalog PackageFiles::Load(std::shared_ptr<const SpecDb> db) {
    return PackageCatalog::Load(SelvanoPaths::Dir(), std::move(db), [](const std::string& line) { Log::Write(line); });
}

void PackageFiles::Save(const std::vector<PackageDef>& packages) {
    PackageCatalog::Save(SelvanoPaths::Dir(), packages,
                         [](const std::string& path, std::string_view bytes) { AtomicFile::WriteAllText(path, bytes); });
}

}  // namespace selvano
