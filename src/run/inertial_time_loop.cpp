#include "run/inertial_time_loop.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "backend/grid_memory.h"
#include "backend/inertial_box.h"
#include "numeric/cube_root.h"
#include "platform/files.h"

namespace inundra {
namespace {

constexpr double g = 9.81;
constexpr double seconds_per_hour_mm = 3.6e6;  // mm/h to m/s
constexpr int64_t inertial_cell_updates_between_checks = int64_t{1} << 22;

bool inflows(edge_kind kind) { return kind == edge_kind::level || kind == edge_kind::depth; }

// The cells along an edge.
cell_box edge_cells(int side, int32_t ncols, int32_t nrows) {
    switch (side) {
        case west:
            return {0, nrows, 0, 1};
        case east:
            return {0, nrows, ncols - 1, ncols};
        case north:
            return {0, 1, 0, ncols};
        default:
            return {nrows - 1, nrows, 0, ncols};
    }
}

// The deepest water an edge's boundary stands at over the edge's domain cells.
double edge_depth(const edge_boundary& edge, double value, int side, const inertial_grids& grids) {
    if (edge.kind == edge_kind::depth) return value;
    if (edge.kind != edge_kind::level) return 0;
    const cell_box cells = edge_cells(side, grids.ncols, grids.nrows);
    double deepest = 0;
    for (int32_t j = cells.row_begin; j < cells.row_end; ++j)
        for (int32_t i = cells.col_begin; i < cells.col_end; ++i) {
            const std::size_t cell = static_cast<std::size_t>(int64_t{j} * grids.ncols + i);
            if (grids.domain[cell]) deepest = std::max(deepest, value - grids.z[cell]);
        }
    return deepest;
}

// Each cell's sum of `discharge` of its sources' series, added in the order of config.json; the
// cells in the order of their first source.
template <class Discharge>
std::vector<std::pair<int64_t, double>> summed_by_cell(const std::vector<source_cell>& sources,
                                                       const Discharge& discharge) {
    std::vector<std::pair<int64_t, double>> sums;
    for (const source_cell& source : sources) {
        const auto same = std::find_if(sums.begin(), sums.end(), [&](const auto& entry) {
            return entry.first == source.cell;
        });
        const double q = discharge(source.discharge_m3s);
        if (same == sums.end())
            sums.push_back({source.cell, q});
        else
            same->second += q;
    }
    return sums;
}

}  // namespace

std::vector<double> output_times(double duration_s, double interval_s) {
    std::vector<double> times;
    if (!(interval_s > 0)) return times;
    for (int64_t k = 1;; ++k) {
        const double t = static_cast<double>(k) * interval_s;
        if (t > duration_s) break;
        times.push_back(t);
    }
    return times;
}

std::string output_time_name(double t) {
    char text[400];  // room for any double in fixed notation
    const auto result = std::to_chars(text, text + sizeof text, t, std::chars_format::fixed);
    return "h_" + std::string(text, result.ptr) + "s";
}

double stable_time_step(const inertial_settings& settings, const inertial_inputs& inputs,
                        float h_max, double t) {
    const double dx = inputs.dx;
    const double domain_depth = std::max<double>(h_max, face_depth_threshold);
    // The theta-weighted scheme's checkerboard on a flat bed grows beyond a Courant number of
    // sqrt(theta / 2): (2 theta - 1) q from the weighting, 8 C^2 from the slopes of both axes.
    const double courant = std::min(settings.alpha, std::sqrt(settings.theta / 2));
    double dt = courant * dx / std::sqrt(g * domain_depth);
    // An inflowing edge counts with the deepest water it stands at within the step (it may rise
    // from nothing, as the analytic wetting front's does). The step this gives is no longer than
    // the one it was measured over, so the edge stays within what it was measured with.
    double deepest = domain_depth;
    for (int side = 0; side < 4; ++side) {
        const edge_boundary& edge = settings.boundaries[static_cast<std::size_t>(side)];
        if (inflows(edge.kind))
            deepest = std::max(deepest, edge_depth(edge, edge.value.largest_within(t, t + dt), side,
                                                   inputs.grids));
    }
    dt = courant * dx / std::sqrt(g * deepest);
    // The sources of a cell must not pour more into it in one step than that step is stable
    // for: dt <= C dx / sqrt(g Q dt / dx^2), that is dt^3 <= C^2 dx^4 / (g Q), with Q the sum
    // of the most each source of the cell gives within the step (the cell gets their sum).
    const double longest = dt;
    for (const auto& [cell, q] : summed_by_cell(inputs.sources, [&](const time_series& q) {
             return q.largest_within(t, t + longest);
         }))
        if (q > 0)
            dt = std::min(dt, cube_root_in_double(courant * courant * dx * dx * dx * dx / (g * q)));
    return dt;
}

inertial_step make_inertial_step(const inertial_settings& settings, const inertial_inputs& inputs,
                                 double t, double dt_s) {
    const inertial_grids& grids = inputs.grids;
    const double middle = t + dt_s / 2;  // rates at the middle of the step
    inertial_step step;
    inertial_step_constants& c = step.constants;
    c.theta = static_cast<float>(settings.theta);
    c.neighbour_half = static_cast<float>((1 - settings.theta) / 2);
    c.g_dt = static_cast<float>(g * dt_s);
    c.g_dt_over_dx = static_cast<float>(g * dt_s / inputs.dx);
    c.dt_over_dx = static_cast<float>(dt_s / inputs.dx);
    c.rain_depth =
        static_cast<float>(dt_s * settings.rain_mm_per_hour.at(middle) / seconds_per_hour_mm);
    if (c.rain_depth > 0.0f) step.gaining = whole_grid(grids.ncols, grids.nrows);
    for (int side = 0; side < 4; ++side) {
        const edge_boundary& edge = settings.boundaries[static_cast<std::size_t>(side)];
        edge_condition& condition = step.edges[static_cast<std::size_t>(side)];
        condition.rule = static_cast<edge_rule>(static_cast<int32_t>(edge.kind));
        condition.value = static_cast<float>(edge.value.at(middle));
        if (inflows(edge.kind))
            step.gaining = box_union(step.gaining, edge_cells(side, grids.ncols, grids.nrows));
    }
    // Sources of one cell are added up first (in the order of config.json), so every cell is
    // listed once and the backends need not order their additions.
    std::vector<std::pair<int64_t, double>> inflow =
        summed_by_cell(inputs.sources, [&](const time_series& q) { return q.at(middle); });
    std::sort(inflow.begin(), inflow.end());
    for (const auto& [cell, q] : inflow) {
        const float depth = static_cast<float>(q * dt_s / (inputs.dx * inputs.dx));
        if (depth > 0.0f) step.sources.push_back({cell, depth});
        const int32_t j = static_cast<int32_t>(cell / grids.ncols);
        const int32_t i = static_cast<int32_t>(cell % grids.ncols);
        step.gaining = box_union(step.gaining, {j, j + 1, i, i + 1});
    }
    return step;
}

double summed_depth(const float* h, const inertial_grids& grids) {
    double total = 0;
    const std::size_t cells = grids.domain.size();
    for (std::size_t cell = 0; cell < cells; ++cell)
        if (grids.domain[cell]) total += static_cast<double>(h[cell]);
    return total;
}

void run_inertial_time_loop(inertial_backend& backend, const inertial_settings& settings,
                            const inertial_inputs& inputs, inertial_loop_io& io) {
    const inertial_grids& grids = inputs.grids;
    const double cell_area = inputs.dx * inputs.dx;
    std::vector<float>& written = io.written;
    water_volumes volumes;
    volumes.initial = volumes.stored = summed_depth(backend.depth(), grids) * cell_area;
    std::string balance = mass_balance_header;
    // A cell-step here costs some twenty times the diffusion model's, so a check comes after
    // that many fewer of them: a tenth of a second or so on one core.
    const int64_t steps_per_check = std::max<int64_t>(
        1, inertial_cell_updates_between_checks / (int64_t{grids.ncols} * grids.nrows));
    int64_t steps = 0;
    double t = 0, last_dt = 0;

    auto advance_to = [&](double target) {
        while (t < target) {
            double dt = stable_time_step(settings, inputs, backend.largest_depth(), t);
            // The last step before an output is shortened to end on it exactly; one that would
            // end a hair before it (rounding of t + dt) goes all the way instead.
            const bool lands = t + dt >= target || t + dt * 1.000001 >= target;
            if (lands) dt = target - t;
            const inertial_step step = make_inertial_step(settings, inputs, t, dt);
            const double end = lands ? target : t + dt;
            timed_record* record = io.flood != nullptr ? io.flood->record() : nullptr;
            if (record != nullptr) record->begin_step(steps + 1, t, end);
            backend.advance(step);
            if (record != nullptr) io.flood->after_step(backend);
            for (const source_depth& source : step.sources)
                volumes.sources_in += static_cast<double>(source.depth) * cell_area;
            volumes.rain_in += static_cast<double>(step.constants.rain_depth) * cell_area *
                               static_cast<double>(inputs.domain_cells);
            const double face_volume = static_cast<double>(step.constants.dt_over_dx) * cell_area;
            for (int side = 0; side < 4; ++side) {
                if (settings.boundaries[static_cast<std::size_t>(side)].kind == edge_kind::closed)
                    continue;
                const float* q = backend.edge_discharges(side);
                const int32_t count = side < 2 ? grids.nrows : grids.ncols;
                // Positive discharges run east and south: in at the west and north edges.
                const bool positive_in = side == west || side == north;
                for (int32_t k = 0; k < count; ++k) {
                    const double volume = static_cast<double>(q[k]) * face_volume;
                    if ((volume > 0) == positive_in && volume != 0)
                        volumes.boundary_in += volume > 0 ? volume : -volume;
                    else if (volume != 0)
                        volumes.boundary_out += volume > 0 ? volume : -volume;
                }
            }
            t = end;
            last_dt = dt;
            if (++steps % steps_per_check == 0) {
                io.check_interrupt();
                io.progress(t);
            }
        }
    };
    // The whole file goes into place again at most once a second, and at the end: a run that
    // is stopped keeps the rows of all but its last second, and one of many outputs does not
    // write its growing file once for each.
    using clock = std::chrono::steady_clock;
    clock::time_point balance_written = clock::now();
    auto write_balance = [&] {
        const std::string file_name = "mass_balance.csv";
        platform::replacement_file file(io.folder.for_writing("mass balance file", file_name),
                                        file_name, "mass balance file");
        file.write(balance);
        file.commit();
        balance_written = clock::now();
    };
    auto write_output = [&](const std::string& name) {
        const float* h = backend.depth();
        for (std::size_t cell = 0; cell < written.size(); ++cell)
            written[cell] = grids.domain[cell] ? h[cell] : io.outside_value;
        io.output.write(whole_grid_window(written.data(), grids.ncols, grids.nrows), io.folder,
                        name);
        volumes.stored = summed_depth(h, grids) * cell_area;
        balance += mass_balance_row(t, last_dt, volumes);
        if (clock::now() - balance_written >= std::chrono::seconds(1)) write_balance();
        io.check_interrupt();
        io.progress(t);
    };
    for (const double time : output_times(settings.duration_s, settings.output_interval_s)) {
        advance_to(time);
        write_output(output_time_name(time));
    }
    advance_to(settings.duration_s);
    write_output("h_final");
    write_balance();
}

}  // namespace inundra
