// The CPU path and the grid files against baselines measured in the same run: memcpy of the
// same bytes for the steps, snprintf and iostream for the files. Prints a Markdown table.
//   bench/run            (builds everything and runs this and the whole-run comparison)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/cpu/cpu_stepper.h"
#include "backend/cpu/row_kernels.h"
#include "backend/depth_backend.h"
#include "grid/asc_writer.h"
#include "parallel/parallel_tasks.h"
#include "platform/files.h"

namespace {

using namespace inundra;
using clock_type = std::chrono::steady_clock;

// Best of `repeats` timings of `work`, in seconds: the least disturbed run.
double best_seconds(int repeats, const std::function<void()>& work) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        auto start = clock_type::now();
        work();
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - start).count());
    }
    return best;
}

void print_row(const std::string& what, const std::string& figure, const std::string& baseline,
               double ratio, const std::string& goal) {
    std::printf("| %s | %s | %s | %.2f | %s |\n", what.c_str(), figure.c_str(), baseline.c_str(),
                ratio, goal.c_str());
}

std::string rate(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

// Copies `bytes` with memcpy on `workers` threads, each its own share; seconds per copy.
double memcpy_seconds(std::size_t bytes, int32_t workers, int repeats) {
    std::vector<char> from(bytes, 1), to(bytes, 0);
    return best_seconds(repeats, [&] {
        run_parallel(workers, workers, [&](int32_t part, int32_t) {
            std::size_t begin = bytes / workers * part;
            std::size_t end = part == workers - 1 ? bytes : bytes / workers * (part + 1);
            std::memcpy(to.data() + begin, from.data() + begin, end - begin);
        });
    });
}

std::vector<float> seeded(int32_t nx, int32_t ny) {
    std::vector<float> h(static_cast<std::size_t>(nx) * ny, 0.0f);
    h[static_cast<std::size_t>(nx / 2) * ny + ny / 2] = 10.0f;
    return h;
}

// Giga cell-updates per second of `steps` steps under `plan`.
double step_rate(int32_t nx, int32_t ny, int64_t steps, const cpu_plan& plan, int repeats) {
    std::vector<float> h = seeded(nx, ny), next(h.size());
    double seconds =
        best_seconds(repeats, [&] { cpu_advance(h.data(), next.data(), nx, ny, steps, plan); });
    return double(nx) * ny * steps / seconds / 1e9;
}

void bench_steps() {
    const int32_t workers = cpu_worker_count();
    const row_stepper best = best_row_stepper().step_row;
    const row_stepper_variant* variants;
    const int32_t variant_count = available_row_steppers(&variants);
    const row_stepper portable = variants[variant_count - 1].step_row;

    // A step reads 4 and writes 4 bytes per cell: memcpy of the grid's bytes is the bound
    // of one pass per step.
    const int32_t big = 4096;
    const std::size_t big_bytes = std::size_t{4} * big * big;
    const double copy_1 = big_bytes / memcpy_seconds(big_bytes, 1, 5) / 4 / 1e9;
    const double copy_n = big_bytes / memcpy_seconds(big_bytes, workers, 5) / 4 / 1e9;
    const int32_t small = 256;
    const std::size_t small_bytes = std::size_t{4} * small * small;
    const double copy_cache = small_bytes / memcpy_seconds(small_bytes, 1, 2000) / 4 / 1e9;

    std::printf("\n### Steps (G cell-updates/s; kernel %s, %d threads)\n\n",
                best_row_stepper().name, workers);
    std::printf("| case | inundra | baseline (memcpy bound, same bytes) | ratio | goal |\n");
    std::printf("|---|---|---|---|---|\n");
    print_row("256x256 (in cache), 1 thread, 1 step/pass",
              rate(step_rate(small, small, 20, {best, 1, small, 1}, 50), "G/s"),
              rate(copy_cache, "G/s"),
              step_rate(small, small, 20, {best, 1, small, 1}, 50) / copy_cache, "");
    const double one_pass_1 = step_rate(big, big, 6, {best, 1, big, 1}, 3);
    print_row("4096x4096, 1 thread, 1 step/pass", rate(one_pass_1, "G/s"), rate(copy_1, "G/s"),
              one_pass_1 / copy_1, ">= 0.9");
    const double one_pass_n = step_rate(big, big, 6, {best, workers, 64, 1}, 3);
    print_row("4096x4096, " + std::to_string(workers) + " threads, 1 step/pass",
              rate(one_pass_n, "G/s"), rate(copy_n, "G/s"), one_pass_n / copy_n, ">= 0.9");
    const cpu_plan plan = default_cpu_plan(big, big);
    const double blocked = step_rate(big, big, 48, plan, 3);
    print_row("4096x4096, " + std::to_string(plan.workers) + " threads, " +
                  std::to_string(plan.steps_per_pass) + " steps/pass (default plan)",
              rate(blocked, "G/s"), rate(copy_n, "G/s"), blocked / copy_n, ">= 2");
    const double portable_rate = step_rate(big, big, 2, {portable, 1, big, 1}, 2);
    print_row("4096x4096, portable kernel (software fmaf), 1 thread", rate(portable_rate, "G/s"),
              rate(copy_1, "G/s"), portable_rate / copy_1, "");
}

// The file text as snprintf("%g") writes it: the baseline, and the bytes to match.
std::string printf_grid_text(const std::vector<float>& values, int32_t nx, int32_t ny) {
    std::string text;
    append_asc_header(text, nx, ny);
    char number[64];
    for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
            int length = std::snprintf(number, sizeof number, "%g",
                                       static_cast<double>(values[std::size_t(j) * nx + i]));
            text.append(number, length);
            text += ' ';
        }
        text += '\n';
    }
    return text;
}

void bench_files(const std::string& scratch_folder) {
    const int32_t nx = 2048, ny = 1024;
    // Realistic depths: a diffused mound, most of the grid still dry.
    std::vector<float> depths = seeded(nx, ny), next(depths.size());
    for (int seed = 1; seed < 8; ++seed) depths[std::size_t(seed) * 120 * nx + seed * 250] = 10.0f;
    float* result = cpu_advance(depths.data(), next.data(), nx, ny, 300, default_cpu_plan(nx, ny));
    if (result != depths.data()) depths.swap(next);
    std::vector<float> randoms(depths.size());
    std::mt19937 random(5);
    std::uniform_real_distribution<float> any(-1e6f, 1e6f);
    for (float& v : randoms) v = any(random) * std::pow(10.0f, float(int(random() % 20)) - 12);

    std::printf("\n### Grid files (%dx%d values)\n\n", nx, ny);
    std::printf("| case | inundra | baseline | ratio | goal |\n|---|---|---|---|---|\n");
    const double values = double(nx) * ny;
    for (auto& [name, grid] : {std::pair<const char*, std::vector<float>&>{"depths", depths},
                               std::pair<const char*, std::vector<float>&>{"random", randoms}}) {
        std::string expected;
        const double printf_seconds =
            best_seconds(2, [&] { expected = printf_grid_text(grid, nx, ny); });
        const std::string path = scratch_folder + "/bench.asc";
        std::string reason;
        const std::optional<platform::folder_handle> folder =
            platform::folder_handle::open(scratch_folder, reason);
        if (!folder) throw std::runtime_error(scratch_folder + ": " + reason);
        asc_grid_writer writer(nx, ny);
        const double write_seconds = best_seconds(
            3, [&] { writer.write(whole_grid_window(grid.data(), nx, ny), *folder, "bench.asc"); });
        std::string written;
        {
            std::FILE* file = std::fopen(path.c_str(), "rb");
            char buffer[1 << 16];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                written.append(buffer, n);
            std::fclose(file);
        }
        const bool same_bytes = written == expected;
        print_row(std::string("write ") + name + (same_bytes ? "" : " (BYTES DIFFER)"),
                  rate(write_seconds / values * 1e9, "ns/value") + ", " +
                      rate(written.size() / write_seconds / 1e6, "MB/s"),
                  rate(printf_seconds / values * 1e9, "ns/value") + " (snprintf %g)",
                  printf_seconds / write_seconds, ">= 10");
    }
}

}  // namespace

// Steps from the seed through the CPU backend, which steps only where water can reach: the
// cost should follow the wet region, not the grid. The large grid's wet part must hold the
// small grid's bits, and the rest of it must be dry.
void bench_steps_from_the_seed() {
    const int64_t steps = 1000;
    const int32_t small = 512, large = 8192;
    std::vector<float> small_depth, large_depth;
    // Only the steps are timed: making the grids costs what their size costs.
    auto time_steps = [&](int32_t size, std::vector<float>& depth) {
        double best = 1e30;
        for (int repeat = 0; repeat < 3; ++repeat) {
            auto backend = make_cpu_backend(seeded(size, size), size, size);
            const auto start = std::chrono::steady_clock::now();
            backend->advance_steps(steps);
            best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            depth.assign(backend->depth(), backend->depth() + std::size_t(size) * size);
        }
        return best;
    };
    const double small_seconds = time_steps(small, small_depth);
    const double large_seconds = time_steps(large, large_depth);
    // The seeds sit at (256, 256) and (4096, 4096): compare the 512 x 512 blocks around them.
    bool same = true;
    double large_sum = 0, small_sum = 0;
    const int32_t shift = large / 2 - small / 2;
    for (int32_t j = 0; j < small; ++j)
        same = same && std::memcmp(&small_depth[std::size_t(j) * small],
                                   &large_depth[std::size_t(j + shift) * large + shift],
                                   small * sizeof(float)) == 0;
    for (float v : small_depth) small_sum += v;
    for (float v : large_depth) large_sum += v;
    same = same && small_sum == large_sum;
    std::printf("\n### Steps from the seed (CPU backend, %lld steps)\n\n", (long long)steps);
    std::printf("| case | inundra | baseline | ratio | goal |\n|---|---|---|---|---|\n");
    print_row(std::string("8192x8192 grid") + (same ? "" : " (VALUES DIFFER)"),
              rate(large_seconds * 1e3, "ms"), rate(small_seconds * 1e3, "ms") + " (512x512 grid)",
              large_seconds / small_seconds, "<= 1.5");
}

int main(int argc, char** argv) {
    std::string scratch = argc > 1 ? argv[1] : "/tmp";
    bench_steps();
    bench_steps_from_the_seed();
    bench_files(scratch);
    return 0;
}
