// The Python face of inundra: the module, its docstrings and `run`. The only file that knows
// Python; the simulation itself is run/run_case.h.
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "backend/device_catalog.h"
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

constexpr const char* build_info_doc = R"(
        build_info()

        How this module was built, as a dict:
            "cuda" (bool): whether it carries CUDA device code; without it, runs stay on the CPU.
            "cuda_architectures" (list of str): that device code, named as CMake names it:
                "52-real" is machine code for compute capability 5.2 (and 5.3), "52-virtual"
                PTX that the driver compiles for 5.2 and every later GPU.
            "cuda_toolkit" (str or None): the version of the CUDA toolkit that built it.
    )";

pybind11::dict build_info() {
    pybind11::list architectures;
    std::string_view built = inundra::cuda_device_catalog().built_architectures;
    while (!built.empty()) {
        const std::size_t comma = built.find(',');
        architectures.append(pybind11::str(std::string(built.substr(0, comma))));
        built = comma == std::string_view::npos ? std::string_view() : built.substr(comma + 1);
    }
    constexpr std::string_view toolkit = INUNDRA_CUDA_TOOLKIT_VERSION;  // "" without CUDA
    pybind11::dict info;
    info["cuda"] = pybind11::bool_(!architectures.empty());
    info["cuda_architectures"] = architectures;
    info["cuda_toolkit"] =
        toolkit.empty() ? pybind11::object(pybind11::none()) : pybind11::str(std::string(toolkit));
    return info;
}

// The case folder's path as the run takes it: what pybind11 makes of a str (its UTF-8), bytes or
// bytearray, refusing everything else with its own TypeError.
struct work_dir_argument {
    std::string utf8;
};

}  // namespace

namespace pybind11::detail {

// Shown as `arg0: str` in run's signature, as a plain std::string parameter is. A str that has
// no UTF-8 (lone surrogates: os.listdir() and sys.argv give them for names that are not UTF-8)
// is refused with a TypeError that says how to pass it; pybind11's own would only list the
// signature, whose str the caller did pass.
template <>
struct type_caster<work_dir_argument> {
    PYBIND11_TYPE_CASTER(work_dir_argument, const_name("str"));

    bool load(handle source, bool convert) {
        make_caster<std::string> text;
        if (text.load(source, convert)) {
            value.utf8 = cast_op<std::string&&>(std::move(text));
            return true;
        }
        if (!PyUnicode_Check(source.ptr())) return false;
        // str's own repr, never a subclass's: it shows each lone surrogate as \udcNN.
        const object shown = reinterpret_steal<object>(PyUnicode_Type.tp_repr(source.ptr()));
        if (!shown) throw error_already_set();
        throw type_error("run(): incompatible function arguments. The path " +
                         shown.cast<std::string>() +
                         " is a str without a UTF-8 encoding: it holds lone surrogates, as "
                         "os.listdir() and sys.argv give for file names that are not UTF-8. Pass "
                         "it as bytes instead: inundra.run(os.fsencode(path)).");
    }
};

}  // namespace pybind11::detail

namespace {

// Runs Python's handlers for signals that arrived meanwhile (Ctrl-C raises KeyboardInterrupt
// there) and carries their exception out of the run, which cleans up on its way out.
void raise_pending_signals() {
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace

PYBIND11_MODULE(inundra, module, pybind11::multiple_interpreters::not_supported()) {
    module.doc() = module_doc;
    module.attr("__version__") = INUNDRA_VERSION;
    // The path arrives as a str's UTF-8, or bytes or bytearray unchanged; the call keeps the
    // interpreter lock, as the console prompt and the run are one uninterrupted call.
    module.def(
        "run",
        [](const work_dir_argument& work_dir) {
            return inundra::run(work_dir.utf8, raise_pending_signals);
        },
        run_doc);
    module.def("build_info", build_info, build_info_doc);
}
