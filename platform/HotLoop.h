#pragma once
// QMX_HOT_LOOP marks a function whose loops are worth wider vectors: GCC
// compiles it twice, for AVX2 and for the x86-64 baseline (SSE2), and the
// loader picks one once for the processor it runs on. Elsewhere (other
// compilers, other processors, sanitizer builds) the function is compiled once.
//
// QMX_FMA_LOOP compiles a function for AVX2 with fused multiply-add only: a
// loop whose arithmetic needs the fused operation (not merely allows it) is
// written once with std::fma under it and called when FmaLoopRuns(); the
// caller keeps a form without std::fma for other processors, where std::fma
// would be a library call per value. QMX_HAVE_FMA_LOOP says whether such a
// function exists in this build. (The project builds with -ffp-contract=off,
// so no multiply and add are fused on their own: results do not depend on the
// clone.)

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define QMX_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#define QMX_FMA_LOOP __attribute__((target("avx2,fma")))
#define QMX_HAVE_FMA_LOOP 1
namespace qmx {
inline bool FmaLoopRuns() {
  static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return runs;
}
}  // namespace qmx
#else
#define QMX_HOT_LOOP
#define QMX_HAVE_FMA_LOOP 0
#endif
