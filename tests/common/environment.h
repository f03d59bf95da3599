// Setting and clearing an environment variable of the test process, on every host the tests run on.
#pragma once

#include <cstdlib>

inline void SetEnvironment(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void ClearEnvironment(const char *name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}
