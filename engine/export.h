// Marks the declarations the shared library exports. The library is built with hidden
// symbols by default; a public class or function carries BTRV_EXPORT, everything else
// stays inside the library.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define BTRV_EXPORT __attribute__((visibility("default")))
#else
#define BTRV_EXPORT
#endif
