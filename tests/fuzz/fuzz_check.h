// The checks of the fuzz targets: a broken property is a finding, reported as a crash (abort) so that
// libFuzzer keeps the input that shows it.
#pragma once

#include <cstdio>
#include <cstdlib>

// Both macros test the condition once in every build, with no NDEBUG switch as assert has, so a
// check may wrap a call the target needs, such as CreateDeviceHandle. A failure prints the
// caller's file, line and condition text to stderr before aborting.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// The arguments after the condition are a printf format and its values, evaluated only once the
// condition has failed, so a message can print an error string the condition's own call filled.
// The do/while (0) makes the expansion one statement, which lets it stand unbraced between if and
// else.
#define FUZZ_CHECK_MSG(condition, ...)                                                         \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fprintf(stderr, "\n");                                                        \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
