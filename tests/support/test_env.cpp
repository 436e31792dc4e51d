/*
 * Scope guards for tests: each constructor changes process-wide state and the destructor puts it
 * back. ScopedEnv records a variable's prior value, or its absence, before setting it.
 * SilencedStdout points descriptor 1 at the null device and keeps a duplicate of the real one to
 * restore; on Windows it does nothing.
 */
#include "support/test_env.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace quorvel {

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    // An unset variable leaves old empty, so the destructor removes it again.
    if (const char* v = std::getenv(name.c_str())) old = v;
    setVariable(name, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name, old); }

// The console writer thread writes posted lines later: drained on both sides,
// the silence covers exactly the lines posted inside it.
SilencedStdout::SilencedStdout() {
#ifndef _WIN32
    drainConsole();
    // Buffered bytes must reach the real standard output before descriptor 1 is swapped.
    std::fflush(stdout);
    // On failure saved stays -1 and the destructor skips restoring.
    saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
#endif
}

SilencedStdout::~SilencedStdout() {
#ifndef _WIN32
    drainConsole();
    if (saved >= 0) {
        ::dup2(saved, 1);
        ::close(saved);
    }
#endif
}

}  // namespace quorvel
