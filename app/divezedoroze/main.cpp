#include "run.h"

#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char* argv[]) {
    // Under a file size limit a write past it then fails with EFBIG and is
    // reported like any failed write, instead of killing the process.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string_view> args(argv, argv + argc);
    return divezedoroze::run(args, std::cout, std::cerr);
}
