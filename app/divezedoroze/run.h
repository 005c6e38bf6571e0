// One run of the tool, driven by an argument vector (program name first)
// and two streams, so that every path can be reached in process.
#pragma once

#include "io.h"

#include <ostream>
#include <span>
#include <string_view>

namespace divezedoroze {

// Runs the tool and returns its exit status. Every failure is reported
// here, once, on `err`.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, Io& io = system_io());

}  // namespace divezedoroze
