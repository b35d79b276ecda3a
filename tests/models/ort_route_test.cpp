// Proves the ONNX Runtime route: headers and library from third_party, a model
// generated at build time, one inference on the CPU.

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <string>

namespace {

TEST(OrtRoute, RunsGeneratedModel) {
    // Declared before the session, so it is destroyed after it; a session must not outlive its
    // environment.
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "selvano-test");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    std::string path = std::string(SELVANO_TEST_MODEL_DIR) + "/add_one.onnx";
    Ort::Session session(env, path.c_str(), options);

    Ort::AllocatorWithDefaultOptions allocator;
    // The name is owned by a temporary smart pointer, so it is copied into a string before that
    // pointer frees it.
    EXPECT_EQ(std::string(session.GetInputNameAllocated(0, allocator).get()), "x");

    std::array<float, 3> input{1.0f, 2.5f, -4.0f};
    std::array<int64_t, 2> shape{1, 3};
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor uses `input` in place, so the array must live until Run returns.
    Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(),
                                                   shape.data(), shape.size());
    const char* inputs[] = {"x"};
    const char* outputs[] = {"y"};
    auto result = session.Run(Ort::RunOptions{nullptr}, inputs, &x, 1, outputs, 1);

    ASSERT_EQ(result.size(), 1u);
    const float* y = result[0].GetTensorData<float>();
    // Three different inputs, one of them negative, show that the whole row is computed: 1, 2.5
    // and -4 become 2, 3.5 and -3.
    EXPECT_FLOAT_EQ(y[0], 2.0f);
    EXPECT_FLOAT_EQ(y[1], 3.5f);
    EXPECT_FLOAT_EQ(y[2], -3.0f);
}

}  // namespace
