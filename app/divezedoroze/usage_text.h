// The texts the tool prints about itself: the usage text, in one write,
// and what --help adds after it.
#pragma once

#include <string>
#include <string_view>

namespace divezedoroze {

// The usage text, printed in one write.
extern const std::string_view usage_text;

// What --help adds after the usage text: the forms of the modes that read
// images, every option the usage text leaves out (built from the option
// scanner's table), and where to read more. Made when it is asked for,
// inside the run, so that a failure to allocate it is reported as any is.
std::string help_text();

}  // namespace divezedoroze
