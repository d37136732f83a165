// The Python face of inundra: the module, its docstrings and `run`. The only file that knows
// Python; the simulation itself is run/run_case.h.
#include <pybind11/pybind11.h>

#include <string>

#include "run/run_case.h"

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

// Runs Python's handlers for signals that arrived meanwhile (Ctrl-C raises KeyboardInterrupt
// there) and carries their exception out of the run, which cleans up on its way out.
void raise_pending_signals() {
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace

PYBIND11_MODULE(inundra, module, pybind11::multiple_interpreters::not_supported()) {
    module.doc() = module_doc;
    module.attr("__version__") = INUNDRA_VERSION;
    // std::string takes a str as UTF-8 and bytes or bytearray unchanged; the call keeps the
    // interpreter lock, as the console prompt and the run are one uninterrupted call.
    module.def(
        "run",
        [](const std::string& work_dir) { return inundra::run(work_dir, raise_pending_signals); },
        run_doc);
}
