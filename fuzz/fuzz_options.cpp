// The option scanner on arbitrary argument vectors (the input split on NUL
// bytes): it never crashes, whatever it lets through to packaging holds a
// version and a component in range, no option follows the file names
// unless "--" ended the options, and no mode gets more names than it reads.
#include "failure.h"
#include "fuzz_support.h"
#include "options.h"

#include <algorithm>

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
        const std::vector<std::string> warnings = validate_options(options);
        const std::vector<std::string>& names = options.file_names;
        fuzz::require(!names.empty() && names.front() == options.input_path);
        // --json goes with packaging or --verify; --sha256 with all but --report.
        fuzz::require(!options.json || options.mode == Mode::verify || options.mode == Mode::package);
        fuzz::require(!options.sha256 || options.mode != Mode::report);
        fuzz::require(options.mode == Mode::verify || names.size() <= (options.mode == Mode::report ? 1u : 2u));
        if (std::find(args.begin(), args.end(), "--") == args.end()) {
            fuzz::require(std::none_of(names.begin() + 1, names.end(),
                                       [](const std::string& name) { return name.starts_with('-') && name != "-"; }));
        }
        if (!options.reads_image()) {
            const ComponentRange range = component_range(options);
            fuzz::require(options.version_major <= 0xFFFFu && options.version_minor <= 0xFFFFu &&
                          options.version_revision <= 0xFFFFu && options.version_build <= 0xFFFFu);
            fuzz::require(options.component.state == ComponentSetting::State::number);
            fuzz::require(options.component.value >= range.min_component &&
                          options.component.value <= range.max_component);
            const bool fits_the_word =
                options.version_major <= 0xFu && options.version_minor <= 0xFFu && options.version_revision <= 0xFu;
            fuzz::require(warnings.size() == (fits_the_word ? 0u : 1u));
        } else {
            fuzz::require(warnings.empty());
            fuzz::require(options.mode != Mode::extract || options.output_given);
        }
    } catch (const Failure&) {
        // A usage or range error: reported, and the run ends.
    }
    return 0;
}
