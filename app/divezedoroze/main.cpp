#include "run.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv, argv + argc);
    const int status = divezedoroze::run(args, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
