// What the shared library exports. The library's own layers are compiled with hidden
// symbols; a public header puts its declarations between BTRV_PUBLIC_BEGIN and
// BTRV_PUBLIC_END (after its includes), so that exactly what the public headers declare
// leaves the library, and the internals stay inside it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define BTRV_PUBLIC_BEGIN _Pragma("GCC visibility push(default)")
#define BTRV_PUBLIC_END _Pragma("GCC visibility pop")
// One declaration exported on its own.
#define BTRV_EXPORT __attribute__((visibility("default")))
#else
#define BTRV_EXPORT
#define BTRV_PUBLIC_BEGIN
#define BTRV_PUBLIC_END
#endif
