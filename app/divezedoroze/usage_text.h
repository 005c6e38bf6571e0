// The texts the tool prints about itself: the usage text, in one write,
// and what --help adds after it.
#pragma once

#include <string_view>

namespace divezedoroze {

// The usage text, printed in one write.
extern const std::string_view usage_text;

// What --help adds after the usage text: every option it leaves out, and
// where to read more.
extern const std::string_view help_text;

}  // namespace divezedoroze
