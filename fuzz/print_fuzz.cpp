// libFuzzer entry for what the print code reads from outside: the studio's
// package document and the output of lpoptions. A document either loads or
// fails with one of the named failure kinds; what loads saves and loads back
// to the same packages. The form list never fails.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/print/cups_backend.h"
#include "core/print/package_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace selvano;
    static const auto db = std::make_shared<const SpecDb>(SpecDb::LoadEmbedded());
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const PaperForm& f : CupsBackend::ParsePageSizes(std::string(text)))
        PrintBackends::MatchForm({f}, Presets::PaperById("10x15"));

    std::optional<PackageCatalog> c;
    try {
        c = PackageCatalog::Parse(text, db);
    } catch (const Error&) {
        return 0;
    }
    const std::string saved = PackageCatalog::ToJson(c->Packages());
    if (PackageCatalog::Parse(saved, db).Packages() != c->Packages()) std::abort();
    for (const PackageDef& p : c->Packages()) {
        try {
            c->Layout(p);
            c->Summary(p);
        } catch (const Error&) {
        }
    }
    return 0;
}
