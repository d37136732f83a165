// The record loops (step_record.cpp, timed_record.cpp), each compiled once per instruction set
// and run as built for the widest this processor has: compares, selects and additions, which
// give the same bits on each, so that the maps' cost stays small beside the steps'.
#pragma once

#include <cstdint>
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

// Whether this processor runs run_avx512's and run_avx2's copies.
inline bool has_avx512_lanes() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}
inline bool has_avx2_lanes() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Loop::run(args...), an INUNDRA_INLINED static function, on AVX-512 (F, VL, BW), AVX2 or the
// plainest instructions.
template <class Loop, class... Args>
void run_on_widest_lanes(Args&&... args) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx512 = has_avx512_lanes();
    static const bool avx2 = has_avx2_lanes();
    if (avx512) return run_avx512<Loop>(std::forward<Args>(args)...);
    if (avx2) return run_avx2<Loop>(std::forward<Args>(args)...);
#endif
    Loop::run(std::forward<Args>(args)...);
}

#ifdef INUNDRA_TEST_SEAMS
namespace test_seams {
// Each copy run_on_widest_lanes picks from, so that tests run those it does not pick here.
enum class lanes : int32_t { avx512, avx2, plain };

// Why this build or processor cannot run `copy`'s copy; empty when it can.
inline const char* why_lanes_unrunnable(lanes copy) {
    if (copy == lanes::avx512 && !has_avx512_lanes())
        return "avx512 needs AVX-512 F, VL and BW, which this build or processor does not have";
    if (copy == lanes::avx2 && !has_avx2_lanes())
        return "avx2 needs AVX2, which this build or processor does not have";
    return "";
}

// Loop::run(args...) as `copy`'s copy, which why_lanes_unrunnable(copy) says can run.
template <class Loop, class... Args>
void run_on_lanes(lanes copy, Args&&... args) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (copy == lanes::avx512) return run_avx512<Loop>(std::forward<Args>(args)...);
    if (copy == lanes::avx2) return run_avx2<Loop>(std::forward<Args>(args)...);
#endif
    Loop::run(std::forward<Args>(args)...);
}
}  // namespace test_seams
#endif

}  // namespace inundra
