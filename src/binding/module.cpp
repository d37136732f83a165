// The Python face of inundra: the module, its docstrings and `run`. The only file that
// knows Python; the simulation itself is driver/run_case.h.
#include <pybind11/pybind11.h>

#include <string>

#include "driver/run_case.h"

namespace {

constexpr const char* module_doc = R"(
        inundra Simulation Engine
        ===========================

        A simplified 2D inundra diffusion model with GPU acceleration.
    )";

constexpr const char* run_doc = R"(
        run(work_dir)

        Run a simplified inundra simulation.

        Parameters:
            work_dir (str): Path to the case directory.

        Returns:
            int: 0 for success.
    )";

}  // namespace

PYBIND11_MODULE(inundra, module, pybind11::multiple_interpreters::not_supported()) {
    module.doc() = module_doc;
    // std::string takes a str as UTF-8 and bytes or bytearray unchanged; the call keeps the
    // interpreter lock, as the console prompt and the run are one uninterrupted call.
    module.def(
        "run", [](const std::string& work_dir) { return inundra::run(work_dir); }, run_doc);
}
