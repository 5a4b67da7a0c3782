#pragma once
// Where the processor has AVX2, the codecs' loops over eight lanes run eight lanes wide: the
// functions marked get a clone built for it, chosen at load time. The sanitizer builds keep one
// version (their run-time must be in place before any clone is chosen).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KESTREL_NO_WIDE_CLONES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_NO_WIDE_CLONES 1
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(KESTREL_NO_WIDE_CLONES)
#define KESTREL_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#define KESTREL_HAS_WIDE_CLONES 1
#else
#define KESTREL_WIDE_CLONES
#define KESTREL_HAS_WIDE_CLONES 0
#endif
