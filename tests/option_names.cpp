// Prints every name the option scanner takes, one a line, in its table's
// order: the list the man page and completion tests check against.
#include "options.h"

#include <iostream>

int main() {
    for (const std::string_view name : divezedoroze::option_names()) {
        std::cout << name << '\n';
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
