/*
 * Prepares one input tensor and the model's input and output names once, so that each later call
 * measures little besides the session's Run. The names and the tensor's memory belong to the
 * object and are lent to ONNX Runtime on each call, while the session is only referenced and must
 * outlive it.
 */
#pragma once

// A bare ONNX Runtime inference: the model floor that the analysis
// benchmarks compare against.

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <vector>

namespace selvano::bench {

// One bare Run of a prepared tensor, every output requested.
struct BareRun {
    Ort::Session& Session;
    std::vector<std::int64_t> Shape;
    std::vector<float> Tensor;
    // Owns the name strings that Outputs points into. Growing this vector moves the owners, not
    // the characters, so the earlier pointers stay valid.
    std::vector<Ort::AllocatedStringPtr> Held;
    std::vector<const char*> Outputs;
    Ort::AllocatedStringPtr Input;

    BareRun(Ort::Session& s, std::vector<std::int64_t> shape, std::vector<float> tensor)
        : Session(s), Shape(std::move(shape)), Tensor(std::move(tensor)),
          Input(s.GetInputNameAllocated(0, Ort::AllocatorWithDefaultOptions())) {
        Ort::AllocatorWithDefaultOptions allocator;
        for (std::size_t i = 0; i < s.GetOutputCount(); ++i) {
            Held.push_back(s.GetOutputNameAllocated(i, allocator));
            Outputs.push_back(Held.back().get());
        }
    }

    std::size_t operator()() {
        auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
        // The value wraps Tensor's memory without copying it, so Shape's product must not exceed
        // the element count.
        Ort::Value in = Ort::Value::CreateTensor<float>(memory, Tensor.data(), Tensor.size(), Shape.data(),
                                                        Shape.size());
        const char* name = Input.get();
        auto out = Session.Run(Ort::RunOptions{nullptr}, &name, &in, 1, Outputs.data(), Outputs.size());
        return out.size();
    }
};

}  // namespace selvano::bench
