// libFuzzer entry for the job documents read back from a job folder: the
// recipe and the compliance report. Any input reads or fails with one of the
// documented failures; what reads writes back to a fixed point.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/errors.h"
#include "core/compose/compliance_report.h"
#include "core/master/recipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace selvano;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Recipe r = Recipe::FromJson(text);
        const std::string once = r.ToJson();
        if (Recipe::FromJson(once).ToJson() != once) std::abort();
    } catch (const JsonFormatError&) {
    } catch (const InvalidDataError&) {
    } catch (const NotSupportedError&) {
    }
    try {
        if (auto report = CoreJson::Read<ComplianceReport>(text)) {
            const std::string once = CoreJson::Write(*report);
            if (CoreJson::Write(*CoreJson::Read<ComplianceReport>(once)) != once) std::abort();
            (void)report->ToText();
        }
    } catch (const JsonFormatError&) {
    }
    return 0;
}
