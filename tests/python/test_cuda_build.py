"""What the build put into the module: exports, imports, device image, the kernel's arithmetic.

No machine here runs CUDA, so the device path is checked by reading what nvcc generated.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

import pytest
from conftest import SANITIZED

import inundra

MODULE = inundra.__file__


def find_cuobjdump():
    found = shutil.which("cuobjdump")
    if found:
        return found
    packaged = glob.glob(
        os.path.join(
            sys.prefix, "lib", "python3.13", "site-packages", "nvidia", "cu*", "bin", "cuobjdump"
        )
    )
    return packaged[0] if packaged else None


CUOBJDUMP = find_cuobjdump()
# The compute capability whose machine code and PTX the module must carry (scripts/test-wheel).
EXPECTED_DEVICE_CODE = os.environ.get("INUNDRA_EXPECT_DEVICE_CODE")


def cuobjdump(*args):
    return subprocess.run(
        [CUOBJDUMP, *args, MODULE], capture_output=True, text=True, check=True
    ).stdout


def has_device_image():
    if CUOBJDUMP is None:
        return False
    listed = subprocess.run([CUOBJDUMP, "--list-elf", MODULE], capture_output=True, text=True)
    return listed.returncode == 0 and "ELF file" in listed.stdout


needs_cuda_build = pytest.mark.skipif(
    CUOBJDUMP is None or not has_device_image(),
    reason="module built without CUDA, or cuobjdump missing",
)


def kernel_ptx(name="cuda_diffuse"):
    ptx = cuobjdump("-ptx")
    match = re.search(r"\.entry\s+\w*" + name + r"\w*\((?:.|\n)*?\n\}", ptx)
    assert match, f"{name} not found in the PTX"
    return match.group(0)


def test_module_exports_only_its_init_function_and_the_optimus_symbol():
    symbols = subprocess.run(
        ["nm", "-D", "--defined-only", MODULE], capture_output=True, text=True, check=True
    ).stdout.split("\n")
    exported = {line.split()[-1]: line.split()[1] for line in symbols if line.strip()}
    assert exported.pop("PyInit_inundra") == "T"
    if has_device_image():
        assert exported.pop("NvOptimusEnablementCuda") in ("D", "d")
    assert exported == {}


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' runtimes give their symbols no version")
def test_every_symbol_the_module_takes_from_a_library_has_a_version():
    # auditwheel judges the glibc a module needs by symbol versions; a plain reference (as a
    # static libstdc++ built on a newer glibc makes to __libc_single_threaded) escapes it and
    # fails only when an older system loads the module. Python's own symbols have no version.
    symbols = subprocess.run(
        ["nm", "-D", "--undefined-only", MODULE], capture_output=True, text=True, check=True
    ).stdout.split("\n")
    plain = [
        line.split()[-1]
        for line in symbols
        if line.split()[:1] == ["U"]
        and "@" not in line
        and not line.split()[-1].startswith(("Py", "_Py"))
    ]
    assert plain == []


@needs_cuda_build
def test_optimus_symbol_is_a_32_bit_one():
    symbols = subprocess.run(
        ["nm", "-D", "-S", "--defined-only", MODULE], capture_output=True, text=True, check=True
    ).stdout
    size = re.search(r"^\w+ (\w+) D NvOptimusEnablementCuda$", symbols, re.M).group(1)
    assert int(size, 16) == 4


@needs_cuda_build
def test_device_image_holds_ptx_of_one_architecture_and_machine_code_for_it():
    elves = re.findall(r"\.(sm_\d+)\.cubin", cuobjdump("--list-elf"))
    ptxs = re.findall(r"\.(sm_\d+)\.ptx", cuobjdump("--list-ptx"))
    # More machine code, where a build asks for it, comes from that same PTX.
    assert len(set(ptxs)) == 1 and set(ptxs) <= set(elves)
    assert re.search(r"FUNC\s+GLOBAL\s+DEFAULT\s+ENTRY\s+\w*cuda_diffuse", cuobjdump("-symbols"))
    # ptxas too was told not to contract multiplies and adds.
    assert "--fmad false" in cuobjdump("-ptx")


@needs_cuda_build
def test_build_info_names_the_device_code_the_module_carries():
    info = inundra.build_info()
    assert info["cuda"] is True
    named = {
        kind: {
            f"sm_{name.split('-')[0]}"
            for name in info["cuda_architectures"]
            if name.endswith(f"-{kind}")
        }
        for kind in ("real", "virtual")
    }
    assert set(re.findall(r"\.(sm_\d+)\.cubin", cuobjdump("--list-elf"))) == named["real"]
    assert set(re.findall(r"\.(sm_\d+)\.ptx", cuobjdump("--list-ptx"))) == named["virtual"]
    assert re.fullmatch(r"\d+\.\d+\.\d+", info["cuda_toolkit"])


@pytest.mark.skipif(not EXPECTED_DEVICE_CODE, reason="no architecture named for this build")
def test_device_image_holds_the_architecture_named():
    assert CUOBJDUMP, "cuobjdump missing"
    arch = f"sm_{EXPECTED_DEVICE_CODE}"
    assert arch in re.findall(r"\.(sm_\d+)\.cubin", cuobjdump("--list-elf"))
    assert set(re.findall(r"\.(sm_\d+)\.ptx", cuobjdump("--list-ptx"))) == {arch}


@needs_cuda_build
def test_kernel_arithmetic_is_exactly_rounded():
    body = kernel_ptx()
    assert body.count("fma.rn.f32") == 2  # the two fused steps, nothing else fused
    assert "div.rn.f32" in body  # IEEE division
    assert body.count("add.rn.f32") == 4  # the four neighbour additions
    assert body.count("mul.rn.f32") == 2  # dx * dx and dt * 0.01
    assert "0f3C23D70A" in body  # the coefficient 0.01
    assert ".ftz" not in body
    assert not re.search(r"div\.(approx|full)", body)
    # An add or mul without a rounding mode may be contracted into an FMA by ptxas.
    assert not re.search(r"\b(add|sub|mul)\.f32\b", body)


@needs_cuda_build
def test_kernel_uses_no_shared_memory():
    assert ".shared" not in kernel_ptx()


INERTIAL_KERNELS = [
    "inertial_faces",
    "inertial_shares",
    "inertial_limits",
    "inertial_depths",
    "inertial_sources",
    "inertial_edge_faces",
    "inertial_record",
    "inertial_gauge_depths",
]


@needs_cuda_build
@pytest.mark.parametrize("name", INERTIAL_KERNELS)
def test_inertial_kernels_round_every_operation_and_call_no_library(name):
    body = kernel_ptx(name)
    # h^(7/3) is the model's own cube root: no call (powf, cbrtf) and no exp2 or log2 in sight.
    assert not re.search(r"\bcall(\.uni)?\b", body)
    assert not re.search(r"\b(ex2|lg2|rsqrt|sqrt)\.", body)
    assert ".ftz" not in body
    assert not re.search(r"div\.(approx|full)", body)
    assert not re.search(r"\b(add|sub|mul)\.f32\b", body)


@needs_cuda_build
def test_inertial_kernels_keep_the_rules_fused_multiply_adds():
    # The weighted discharge, the slope term and the cube root's iteration in the faces; the
    # depth update in the depths.
    assert "fma.rn.f32" in kernel_ptx("inertial_faces")
    assert kernel_ptx("inertial_depths").count("fma.rn.f32") == 1
    assert "div.rn.f32" in kernel_ptx("inertial_faces")


@needs_cuda_build
def test_the_inertial_record_adds_its_seconds_in_double_rounded_and_unfused():
    body = kernel_ptx("inertial_record")
    assert "add.rn.f64" in body
    assert not re.search(r"\bfma\.", body)
    assert not re.search(r"\b(add|sub|mul)\.f64\b", body)
