// A failure of the run: thrown where it is detected, reported once by the
// run, which prints the message (and the usage text after a usage error)
// on standard error and ends with status 1.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace divezedoroze {

class Failure : public std::runtime_error {
public:
    enum class Kind { plain, usage };

    explicit Failure(const std::string& message, Kind kind = Kind::plain) : std::runtime_error(message), kind_(kind) {}

    // A failure of a system call, which keeps its error number.
    static Failure of_system(const std::string& message, int errnum) {
        Failure failure(message);
        failure.errnum_ = errnum;
        return failure;
    }

    bool is_usage_error() const { return kind_ == Kind::usage; }
    // The system's error number, or 0 when no system call failed.
    int error_number() const { return errnum_; }

    // The message without its leading "*** " and its newline, to stand in
    // a line of its own making (after a file name, or in a JSON string).
    std::string bare_message() const {
        std::string_view text(what());
        if (text.starts_with("*** ")) {
            text.remove_prefix(4);
        }
        if (text.ends_with('\n')) {
            text.remove_suffix(1);
        }
        return std::string(text);
    }

private:
    Kind kind_;
    int errnum_ = 0;
};

// printf-style formatting into a string, for the messages.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The system's text for an error number.
std::string error_text(int errnum);

}  // namespace divezedoroze
