// A failure of the run: thrown where it is detected, reported once by the
// run, which prints the message (and the usage text after a usage error)
// on standard error and ends with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace divezedoroze {

class Failure : public std::runtime_error {
public:
    enum class Kind { plain, usage };

    explicit Failure(const std::string& message, Kind kind = Kind::plain) : std::runtime_error(message), kind_(kind) {}

    bool is_usage_error() const { return kind_ == Kind::usage; }

private:
    Kind kind_;
};

// printf-style formatting into a string, for the messages.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an error number.
std::string error_text(int errnum);

}  // namespace divezedoroze
