// The option scanner on arbitrary argument vectors (the input split on NUL
// bytes): it never crashes, and whatever it lets through to packaging
// holds a version and a component in range.
#include "failure.h"
#include "fuzz_support.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace divezedoroze;
    std::vector<std::string> args;
    if (size > 0) {
        args.emplace_back();
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == 0) {
                args.emplace_back();
            } else {
                args.back() += static_cast<char>(data[i]);
            }
        }
    }
    const std::vector<std::string_view> views(args.begin(), args.end());
    try {
        ScanResult scan = scan_options(views);
        if (scan.action != Action::run) {
            fuzz::require(args.size() <= 1 || scan.action == Action::show_help || scan.action == Action::show_version);
            return 0;
        }
        PackageOptions& options = scan.options;
        validate_options(options);
        fuzz::require(!options.file_names.empty() && options.file_names.front() == options.input_path);
        fuzz::require(!options.json || options.mode == Mode::verify);
        if (!options.reads_image()) {
            const ComponentRange range = component_range(options);
            fuzz::require(options.version_major != not_given);
            fuzz::require(options.component.state == ComponentSetting::State::number);
            fuzz::require(options.component.value >= range.min_component &&
                          options.component.value <= range.max_component);
        } else if (options.mode == Mode::extract) {
            fuzz::require(options.output_given);
        }
    } catch (const Failure&) {
        // A usage or range error: reported, and the run ends.
    }
    return 0;
}
