#pragma once

#include <gtest/gtest.h>

#include "tests/services/job_test_support.h"

namespace selvano::test {

// One processing engine over the quick models for a whole suite; the tests
// skip when the shared analysis models are absent.
class QuickEngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!AnalysisModelsPresent()) return;
        models_ = new ScratchDir;
        engine_ = MakeProcessor(QuickModels(models_->Path())).release();
    }
    static void TearDownTestSuite() {
        delete engine_;
        delete models_;
        engine_ = nullptr;
        models_ = nullptr;
    }
    void SetUp() override {
        if (!engine_) GTEST_SKIP() << "shared models absent: " << SharedModels();
    }

    static inline ScratchDir* models_ = nullptr;
    static inline Processor* engine_ = nullptr;
};

}  // namespace selvano::test
