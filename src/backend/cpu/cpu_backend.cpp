// The depth backend that runs on the CPU when no CUDA device is usable.
#include <memory>
#include <utility>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "backend/depth_backend.h"

namespace inundra {
namespace {

// The values the host side always steps with.
constexpr float step_dt = 1.0f;
constexpr float step_dx = 1.0f;

class cpu_backend final : public depth_backend {
   public:
    cpu_backend(std::vector<float> h, int32_t ncols, int32_t nrows)
        : ncols_(ncols), nrows_(nrows), current_(std::move(h)), next_(current_.size()) {}

    void advance_steps(int64_t steps) override {
        const float* result = cpu_advance(current_.data(), next_.data(), ncols_, nrows_, step_dt,
                                          step_dx, steps, default_cpu_plan(ncols_, nrows_));
        if (result != current_.data()) current_.swap(next_);
    }

    const float* depth() override { return current_.data(); }

   private:
    int32_t ncols_;
    int32_t nrows_;
    std::vector<float> current_;  // the depths after the last finished step
    std::vector<float> next_;
};

}  // namespace

std::unique_ptr<depth_backend> make_cpu_backend(std::vector<float> h, int32_t ncols,
                                                int32_t nrows) {
    return std::make_unique<cpu_backend>(std::move(h), ncols, nrows);
}

}  // namespace inundra
