/*
 * Checks the small value types around a job, and the one-line summary of its edits, without an
 * engine or an archive. The job tests fill a JobContext by hand and ask for its worst verdict, its
 * print permission and whether its package holds a biometric photo. The summary tests run from a
 * table: builder functions each make one EditParams, and JobService::EditSummary must turn it into
 * the Turkish text of its row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/services/job_context.h"
#include "app/services/job_service.h"

namespace selvano {
namespace {

ComplianceReport Report(std::string overall, bool printAllowed) {
    ComplianceReport r;
    r.Overall = std::move(overall);
    r.PrintAllowed = printAllowed;
    return r;
}

TEST(JobContext, WorstAndPrintAllowed) {
    JobContext job;
    // With no reports at all the job counts as "pass" and printable.
    EXPECT_EQ(job.Worst(), "pass");
    EXPECT_TRUE(job.PrintAllowed());
    job.Reports["a"] = Report("warn", true);
    job.Reports["b"] = Report("pass", true);
    EXPECT_EQ(job.Worst(), "warn");
    EXPECT_TRUE(job.PrintAllowed());
    job.Reports["c"] = Report("fail", true);
    EXPECT_EQ(job.Worst(), "fail");
    // One forbidding report among four must block the whole job, even though its own verdict is
    // "pass".
    job.Reports["d"] = Report("pass", false);
    EXPECT_FALSE(job.PrintAllowed());
    // Keys are exact: another case is another specification.
    job.Reports["A"] = Report("pass", true);
    EXPECT_EQ(job.Reports.size(), 5u);
}

TEST(JobContext, BiometricNeedsAKnownBiometricSpec) {
    const SpecDb specs = SpecDb::LoadEmbedded();
    JobContext job;
    EXPECT_FALSE(job.Biometric(specs));
    // An id the database does not know counts as not biometric instead of failing the lookup.
    job.Package.Items = {{"no-such-spec", 2}};
    EXPECT_FALSE(job.Biometric(specs));
    job.Package.Items.push_back({"tr-biometric", 4});
    EXPECT_TRUE(job.Biometric(specs));
    EXPECT_EQ(job.Copies, 1);
    EXPECT_TRUE(job.Edit.IsEmpty());
}

TEST(OutputResult, EqualityAndText) {
    const OutputResult a{true, "Yazdırıldı", std::nullopt, 12.5};
    EXPECT_EQ(a, (OutputResult{true, "Yazdırıldı", std::nullopt, 12.5}));
    EXPECT_NE(a, (OutputResult{true, "Yazdırıldı", "/x.pdf", 12.5}));
    const double nan = std::nan("");
    // NaN differs from itself under ==, so a plain memberwise comparison of Ms would fail here.
    EXPECT_EQ((OutputResult{false, "hata", std::nullopt, nan}), (OutputResult{false, "hata", std::nullopt, nan}));
    EXPECT_EQ(a.ToString(), "OutputResult { Ok = True, Message = Yazdırıldı, File = , Ms = 12.5 }");
    EXPECT_EQ(ToString(OutputKind::Tiff), "Tiff");
}

struct SummaryCase {
    const char* Name;
    EditParams Edits;
    const char* Want;
};

EditParams Light(LightEdit l) {
    EditParams e;
    e.Light = l;
    return e;
}

class EditSummaryTable : public testing::TestWithParam<SummaryCase> {};

TEST_P(EditSummaryTable, Text) { EXPECT_EQ(JobService::EditSummary(GetParam().Edits), GetParam().Want); }

EditParams ExposureAndSkin() {
    EditParams e = Light({.ExposureEv = 0.3});
    e.SkinSmooth = 0.3;
    return e;
}

EditParams Everything() {
    EditParams e = Light({.Temperature = 5, .ExposureEv = -0.5, .Contrast = 0.1, .Look = false, .Sharpen = 1.5});
    e.Mask = MakeList<MaskStroke>({MaskStroke{}, MaskStroke{}});
    e.Spots = MakeList<SpotHeal>({SpotHeal{}});
    // One set guide is enough for "kılavuz"; a GuideEdit with neither set gives "otomatik".
    e.Guides = GuideEdit{.CrownY = 10.0, .ChinY = std::nullopt};
    return e;
}

EditParams EmptyGuides() {
    EditParams e;
    e.Guides = GuideEdit{};
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditSummaryTable,
    testing::Values(SummaryCase{"none", EditParams::None(), "otomatik"},
                    SummaryCase{"neutral_light", Light({}), "otomatik"},
                    SummaryCase{"empty_guides", EmptyGuides(), "otomatik"},
                    SummaryCase{"exposure_and_skin", ExposureAndSkin(), "pozlama +0,30 EV · cilt %30"},
                    SummaryCase{"tint_only", Light({.Tint = -2}), "beyaz dengesi"},
                    SummaryCase{"everything", Everything(),
                                "pozlama -0,50 EV · beyaz dengesi · kontrast · stüdyo görünümü kapalı · "
                                "netleştirme ×1,50 · maske 2 vuruş · leke 1 · kılavuz"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace selvano
