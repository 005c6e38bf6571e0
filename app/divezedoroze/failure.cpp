#include "failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace divezedoroze {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Each use of the list is framed by its own va_start and va_end; the
    // analyzer of clang-tidy 14 does not follow that under clang's flags.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int length = ::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        va_start(args, fmt);
        (void)::vsnprintf(text.data(), text.size(), fmt, args);
        va_end(args);
        text.resize(static_cast<std::size_t>(length));
    }
    return text;
}

std::string error_text(int errnum) {
    return std::strerror(errnum);
}

}  // namespace divezedoroze
