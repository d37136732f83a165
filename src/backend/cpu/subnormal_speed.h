// Whether this processor works on subnormal numbers at the speed of others, which decides the
// row kernel (row_kernels.cpp): some take a microcode path many times slower on them, others none.
#pragma once

#include "backend/cpu/row_kernels.h"

namespace inundra {

// Whether `step_rows` (a kernel with the plain rule) takes clearly longer over rows of subnormal
// depths than over rows of normal ones, timed here in a few tens of microseconds where they are
// not slower. Either answer gives the same bits; a wrong one costs only speed.
bool subnormals_are_slow(row_stepper step_rows);

}  // namespace inundra
