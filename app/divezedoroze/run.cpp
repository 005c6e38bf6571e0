#include "run.h"

#include "failure.h"
#include "image_reader.h"
#include "image_writer.h"
#include "input_file.h"
#include "options.h"
#include "output_file.h"

#include <libintl.h>

#include <clocale>
#include <exception>

namespace divezedoroze {

namespace {

constexpr const char* maker = "Nimbrecast";
constexpr int release_major = 3;
constexpr int release_minor = 3;
constexpr int release_patch = 0;
constexpr const char* copyright_line = "Copyright (C) Nimbrecast. All rights reserved.";

// The banner's format goes through the message catalogue. No locale is
// set and no catalogue bound, so the lookup gives the format back as is.
void print_banner(std::ostream& out) {
    static const char banner_format[] = "%1$s UXT packaging utility [v%2$d.%3$d.%4$d]\n";
    const char* translated = ::dcgettext(nullptr, banner_format, LC_MESSAGES);
    out << format(translated, maker, release_major, release_minor, release_patch);
    out << copyright_line << '\n';
}

// The size and time the image records of the bitstream.
RbfMeasure measure_rbf(const InputFile& rbf) {
    const struct stat& status = rbf.status();
    if (status.st_size > static_cast<off_t>(0xFFFFFFFFu)) {
        throw Failure(format("File '%s' is too large (%ld)\n", rbf.path().c_str(), static_cast<long>(status.st_size)));
    }
    return RbfMeasure{static_cast<u32>(status.st_size), static_cast<u32>(status.st_mtim.tv_sec)};
}

void package(const PackageOptions& options, Io& io) {
    InputFile rbf(io, options.rbf_file, InputFile::Kind::regular);
    const RbfMeasure measure = measure_rbf(rbf);
    if (names_file(options.output_file, rbf.status())) {
        throw Failure(format("*** Output file '%s' is the RBF file itself\n", options.output_file.c_str()));
    }
    OutputFile out(io, options.output_file);
    write_image(options, rbf, measure, out);
    out.commit();
}

void report(const PackageOptions& options, std::ostream& out, std::ostream& err, Io& io) {
    InputFile image(io, options.rbf_file, InputFile::Kind::stream);
    report_version(image, out, err);
}

}  // namespace

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, Io& io) {
    try {
        ScanResult scan = scan_options(args);
        if (scan.action == Action::show_usage) {
            out << usage_text;
            return 0;
        }
        PackageOptions& options = scan.options;
        if (options.report == 0) {
            validate_options(options);
        }
        print_banner(out);
        if (options.report != 0) {
            report(options, out, err, io);
        } else {
            package(options, io);
        }
        return 0;
    } catch (const Failure& failure) {
        err << failure.what();
        if (failure.is_usage_error()) {
            err << usage_text;
        }
    } catch (const std::exception& unexpected) {
        err << "*** " << unexpected.what() << '\n';
    }
    return 1;
}

}  // namespace divezedoroze
