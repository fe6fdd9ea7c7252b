#pragma once
// QMX_HOT_LOOP marks a function whose loops are worth wider vectors: GCC
// compiles it twice, for AVX2 and for the x86-64 baseline (SSE2), and the
// loader picks one once for the processor it runs on. Elsewhere (other
// compilers, other processors, sanitizer builds) the function is compiled once.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define QMX_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QMX_HOT_LOOP
#endif
