// Steps alone from a state the model made (a run's h_final.flt), on the threads this process
// may use, against a copy of the wet box's bytes once a step on as many threads; bench/wet_steps.py
// runs it under taskset on several CPU counts. Prints one Markdown row.
//   wet_steps DEPTHS.flt NCOLS NROWS STEPS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "backend/cpu/wet_region.h"
#include "backend/depth_backend.h"
#include "parallel/parallel_tasks.h"

namespace {

using namespace inundra;

template <class Work>
double best_seconds(int repeats, const Work& work) {
    double best = 1e30;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const int32_t nx = std::atoi(argv[2]), ny = std::atoi(argv[3]);
    const int64_t steps = std::atoll(argv[4]);
    std::vector<float> depths(static_cast<std::size_t>(nx) * ny);
    std::ifstream file(argv[1], std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(depths.data()),
                   static_cast<std::streamsize>(depths.size() * sizeof(float))))
        return 1;
    const cell_box wet = occupied_box(depths.data(), nx, cell_box{0, ny, 0, nx});
    const int32_t workers = cpu_worker_count();
    // Only the steps are timed, never the making of the backend's grids.
    std::vector<float> after;
    double step_seconds = 1e30;
    for (int repeat = 0; repeat < 3; ++repeat) {
        auto backend = make_cpu_backend(depths, nx, ny);
        step_seconds =
            std::min(step_seconds, best_seconds(1, [&] { backend->advance_steps(steps); }));
        after.assign(backend->depth(), backend->depth() + depths.size());
    }
    // The wet box's bytes from one buffer to the other once a step, in a band per worker.
    const std::size_t box_floats = static_cast<std::size_t>(wet.rows()) * wet.cols();
    std::vector<float> from(box_floats, 1.0f), to(box_floats, 0.0f);
    const int64_t copies = std::max<int64_t>(1, steps / 4);
    const double copy_seconds =
        best_seconds(3,
                     [&] {
                         for (int64_t copy = 0; copy < copies; ++copy)
                             run_parallel(workers, workers, [&](int32_t part, int32_t) {
                                 const std::size_t begin = box_floats / workers * part;
                                 const std::size_t end = part == workers - 1
                                                             ? box_floats
                                                             : box_floats / workers * (part + 1);
                                 std::memcpy(to.data() + begin, from.data() + begin,
                                             (end - begin) * sizeof(float));
                             });
                     }) /
        static_cast<double>(copies);
    const double updates = static_cast<double>(box_floats) * static_cast<double>(steps);
    const double rate = updates / step_seconds / 1e9;
    const double bound = static_cast<double>(box_floats) / copy_seconds / 1e9;
    double checksum = 0;
    for (float value : after) checksum += value;
    std::printf("| %d | %d x %d | %.3f s | %.2f G/s | %.2f G/s | %.2f | %.9g |\n", workers,
                wet.rows(), wet.cols(), step_seconds, rate, bound, rate / bound, checksum);
    return 0;
}
