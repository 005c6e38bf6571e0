#include "temporary_name.h"

#include "signal_cleanup.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace divezedoroze {

namespace {

constexpr unsigned name_attempts = 100;

// A hidden name for a temporary file beside `base`: unpredictable enough
// that two runs in one directory do not collide (O_EXCL and EEXIST settle
// any collision that remains), and never longer than a name may be, however
// long `base` is.
std::string temporary_name(const std::string& base, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(::getpid()) << 32) ^ (attempt * 0x9E3779B97F4A7C15ull);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t suffix_length = 8;
    std::string suffix;
    for (std::size_t i = 0; i < suffix_length; ++i) {
        suffix += alphabet[mix % (sizeof alphabet - 1)];
        mix /= sizeof alphabet - 1;
    }
    constexpr std::size_t longest_base = NAME_MAX - suffix_length - 2;  // "." base "." suffix
    // Built by appending to one string: g++ 12 at -O3 takes the chain of
    // operator+ for overlapping copies (-Wrestrict).
    std::string name(1, '.');
    name.append(base, 0, longest_base);
    name += '.';
    name += suffix;
    return name;
}

}  // namespace

bool TemporaryName::take(int dir, const std::string& base, const std::function<bool(const char*)>& create) {
    for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = temporary_name(base, attempt);
        if (create(name.c_str())) {
            dir_ = dir;
            name_ = std::move(name);
            slot_ = arm_interrupt_cleanup(dir_, name_.c_str());
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

int TemporaryName::rename_to(Io& io, const std::string& base) {
    int result = 0;
    int saved_errno = 0;
    {
        const InterruptBlock block;
        result = io.renameat(dir_, name_.c_str(), dir_, base.c_str());
        saved_errno = errno;
        if (result == 0) {
            disarm_interrupt_cleanup(slot_);
            name_.clear();
        }
    }
    errno = saved_errno;
    return result;
}

void TemporaryName::remove() {
    if (held()) {
        const InterruptBlock block;
        ::unlinkat(dir_, name_.c_str(), 0);
        disarm_interrupt_cleanup(slot_);
        name_.clear();
    }
}

}  // namespace divezedoroze
