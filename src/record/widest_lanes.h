// The record loops (step_record.cpp, timed_record.cpp), each compiled once per instruction set
// and run as built for the widest this processor has: compares, selects and additions, which
// give the same bits on each, so that the maps' cost stays small beside the steps'.
#pragma once

#include <utility>

// What the loops are made of must be inlined into each instruction set's copy, or it runs as
// built for the plainest.
#if defined(__GNUC__)
#define INUNDRA_INLINED inline __attribute__((always_inline))
#else
#define INUNDRA_INLINED inline
#endif

namespace inundra {

#if defined(__x86_64__) && defined(__GNUC__)
template <class Loop, class... Args>
__attribute__((target("avx512f,avx512vl,avx512bw,avx2"))) void run_avx512(Args&&... args) {
    Loop::run(std::forward<Args>(args)...);
}
template <class Loop, class... Args>
__attribute__((target("avx2"))) void run_avx2(Args&&... args) {
    Loop::run(std::forward<Args>(args)...);
}
#endif

// Loop::run(args...), an INUNDRA_INLINED static function, on AVX-512 (F, VL, BW), AVX2 or the
// plainest instructions.
template <class Loop, class... Args>
void run_on_widest_lanes(Args&&... args) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512bw");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx512) return run_avx512<Loop>(std::forward<Args>(args)...);
    if (avx2) return run_avx2<Loop>(std::forward<Args>(args)...);
#endif
    Loop::run(std::forward<Args>(args)...);
}

}  // namespace inundra
