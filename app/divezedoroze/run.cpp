#include "run.h"

#include "failure.h"
#include "image_extract.h"
#include "image_json.h"
#include "image_listing.h"
#include "image_reader.h"
#include "image_signature.h"
#include "image_report.h"
#include "image_verdict.h"
#include "image_writer.h"
#include "input_file.h"
#include "options.h"
#include "output_file.h"
#include "secret_key.h"
#include "sha256.h"
#include "signal_cleanup.h"

#include <libintl.h>
#include <libutils/signature_check.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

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

// Flushes standard output; a failed write there fails the run.
int finish_standard_output(std::ostream& out, int status) {
    out.flush();
    if (!out) {
        throw Failure("*** Couldn't write standard output\n");
    }
    return status;
}

bool writes_a_file(const PackageOptions& options) {
    return options.mode == Mode::package || options.mode == Mode::extract;
}

bool output_is_standard_output(const PackageOptions& options) {
    return writes_a_file(options) && standard_descriptor_named(options.output_path) == STDOUT_FILENO;
}

// Where a packaged image's signature goes: the file --signature= names,
// or beside the image.
std::string signature_output_path(const PackageOptions& options) {
    return options.signature_path.value_or(signature_path_for(options.output_path));
}

bool signature_is_standard_output(const PackageOptions& options) {
    return options.signs() && standard_descriptor_named(signature_output_path(options)) == STDOUT_FILENO;
}

// Digests and the JSON document go to standard output: not when the output
// file, or the signature, is standard output too, where they would land
// inside it.
void refuse_mixed_standard_output(const PackageOptions& options) {
    if (!options.sha256 && !options.json) {
        return;
    }
    const char* option = options.json ? "--json" : "--sha256";
    if (output_is_standard_output(options)) {
        throw Failure(format("*** Option %s prints on standard output, so output file '%s' cannot be standard output\n",
                             option, options.output_path.c_str()));
    }
    if (signature_is_standard_output(options)) {
        throw Failure(
            format("*** Option %s prints on standard output, so signature file '%s' cannot be standard "
                   "output\n",
                   option, signature_output_path(options).c_str()));
    }
}

// Whether a path that leads to standard output's file names it by one of
// the names the system gives it ("-", /dev/stdout, /proc/self/fd/1, //dev/
// or ../ spellings of them, or a link to one) rather than by a place in a
// directory where a signature could go beside it.
bool names_no_place(const std::string& path) {
    if (path == standard_output_name) {
        return true;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return true;
    }
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    return error || absolute.starts_with("/dev/") || absolute.starts_with("/proc/");
}

// Standard output after a seek, or opened to append to a file that holds
// bytes already, puts the image in the middle of the file: a signature
// beside it would be of the image, not of the file.
void refuse_signing_part_of_a_file(const PackageOptions& options) {
    if (!options.signs() || !output_is_standard_output(options)) {
        return;
    }
    struct stat status {};
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0) {
        return;
    }
    const off_t at = (flags & O_APPEND) != 0 ? status.st_size : ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at > 0) {
        throw Failure(
            format("*** Output file '%s' is standard output's file, whose first %lld bytes are not the "
                   "image's: a signature of the image would not be of the file\n",
                   options.output_path.c_str(), static_cast<long long>(at)));
    }
}

// A signature goes in a file of its own: beside an image on standard
// output there is no name for it, and it cannot share the image's file.
void refuse_signature_without_place(const PackageOptions& options) {
    if (!options.signs()) {
        return;
    }
    // "-", /dev/stdout, /proc/self/fd/1: no directory to put the signature
    // in. A named file that standard output happens to be has one.
    if (!options.signature_path && output_is_standard_output(options) && names_no_place(options.output_path)) {
        throw Failure(
            format("*** Output file '%s' is standard output, which has no name for a signature beside it: "
                   "name its file with --signature=\n",
                   options.output_path.c_str()));
    }
    const std::string signature = signature_output_path(options);
    if (signature == options.output_path ||
        (output_is_standard_output(options) && signature_is_standard_output(options))) {
        throw Failure(format("*** Signature file '%s' is the output file itself\n", signature.c_str()));
    }
}

// Messages go to standard error: an output that is standard error's file
// too (a regular file, a pipe or a socket: `2>&1 |` with the output on
// standard output, say) would get them inside its bytes.
void refuse_shared_with_standard_error(const std::string& path, const char* kind) {
    const int standard = standard_descriptor_named(path);
    struct stat err_status {};
    struct stat out_status {};
    if (standard < 0 || ::fstat(STDERR_FILENO, &err_status) != 0 ||
        !(S_ISREG(err_status.st_mode) || S_ISFIFO(err_status.st_mode) || S_ISSOCK(err_status.st_mode))) {
        return;
    }
    // Standard error itself, or standard output on the same file.
    if (::fstat(standard, &out_status) == 0 && out_status.st_dev == err_status.st_dev &&
        out_status.st_ino == err_status.st_ino) {
        throw Failure(format("*** %s file '%s' is standard error's file too, where messages go\n", kind, path.c_str()));
    }
}

void refuse_output_shared_with_standard_error(const PackageOptions& options) {
    if (writes_a_file(options)) {
        refuse_shared_with_standard_error(options.output_path, "Output");
    }
    if (options.signs()) {
        // Nor a terminal: the signature would only scroll past.
        const std::string signature = signature_output_path(options);
        if (standard_descriptor_named(signature) == STDERR_FILENO) {
            throw Failure(
                format("*** Signature file '%s' is standard error's file too, where messages go\n", signature.c_str()));
        }
        refuse_shared_with_standard_error(signature, "Signature");
    }
}

// Where the banner and the copyright line go: nowhere with -q, and to
// standard error when standard output carries what a program reads (the
// JSON document, the digests, or the output file itself, named "-",
// /dev/stdout or by the path standard output was redirected to).
std::ostream* banner_stream(const PackageOptions& options, std::ostream& out, std::ostream& err) {
    if (options.quiet) {
        return nullptr;
    }
    if (options.json || options.sha256 || output_is_standard_output(options) || signature_is_standard_output(options)) {
        return &err;
    }
    return &out;
}

// The largest bitstream an image can describe: its code size, N + 33,
// must not wrap around 32 bits.
constexpr off_t largest_payload = static_cast<off_t>(0xFFFFFFFFu - IMAGE_CODE_SIZE_EXTRA);

// The latest modification time the image's 32 bits hold (in 2106).
constexpr std::int64_t latest_time = 0xFFFFFFFF;

// The size and time the image records of the bitstream.
RbfMeasure measure_rbf(const InputFile& rbf, const PackageOptions& options) {
    const struct stat& status = rbf.status();
    if (status.st_size > largest_payload) {
        throw Failure(format("File '%s' is too large (%ld)\n", rbf.path().c_str(), static_cast<long>(status.st_size)));
    }
    if (rbf.is_empty()) {
        throw Failure(format("*** RBF file '%s' is empty\n", rbf.path().c_str()));
    }
    // SOURCE_DATE_EPOCH clamps the file's time; --timestamp= replaces it.
    // A time before 1970 has no place in the image's 32 bits, and would
    // wrap to one far after the clamp: it is clamped too. Without either,
    // a time the 32 bits cannot hold is refused rather than wrapped.
    const time_t mtime = status.st_mtim.tv_sec;
    if (!options.timestamp_given && !options.clamp_time_given &&
        (mtime < 0 || static_cast<std::int64_t>(mtime) > latest_time)) {
        throw Failure(format("*** RBF file '%s' was modified outside 1970 to 2106; give --timestamp=SECONDS\n",
                             rbf.path().c_str()));
    }
    const bool clamped = options.clamp_time_given && (mtime < 0 || mtime > static_cast<time_t>(options.clamp_time));
    const u32 time = options.timestamp_given ? options.timestamp
                     : clamped               ? options.clamp_time
                                             : static_cast<u32>(mtime);
    return RbfMeasure{static_cast<u32>(status.st_size), time};
}

// Packaging an image again, with the names swapped by mistake, would
// replace the bitstream with an image of an image.
void refuse_image_as_bitstream(const InputFile& rbf) {
    if (rbf.begins_with(image_magic_bytes)) {
        throw Failure(format("*** RBF file '%s' is already an update image\n", rbf.path().c_str()));
    }
}

void refuse_same_file(const InputFile& input, const std::string& output, const char* what,
                      const char* output_kind = "Output") {
    if (names_file(output, input.status())) {
        throw Failure(format("*** %s file '%s' is the %s file itself\n", output_kind, output.c_str(), what));
    }
}

// An output that would replace a file the run read by name (but standard
// input).
void refuse_replacing(const std::string& output, const std::string& read, const char* what) {
    struct stat status {};
    if (read != standard_input_name && ::stat(read.c_str(), &status) == 0 && names_file(output, status)) {
        throw Failure(format("*** Output file '%s' is the %s file itself\n", output.c_str(), what));
    }
}

// Neither the image nor its signature may replace the files the key came
// from: the only copy of a release key would be lost.
void refuse_key_files(const SecretKey& key, const std::string& output, const std::string& signature) {
    for (const SecretKey::Source& source : key.sources()) {
        for (const auto& [path, kind] : {std::pair{&output, "Output"}, std::pair{&signature, "Signature"}}) {
            if (names_file(*path, source.status)) {
                throw Failure(format("*** %s file '%s' is the %s file itself\n", kind, path->c_str(), source.what));
            }
        }
    }
}

// The digests, when they were asked for: SHA-256 for --sha256, and the
// BLAKE2b-512 a signature signs when one is made or checked.
std::unique_ptr<ImageDigests> digests_for(const PackageOptions& options) {
    const bool hashes = options.signs() || options.checks_signature();
    if (!options.sha256 && !hashes) {
        return nullptr;
    }
    auto digests = std::make_unique<ImageDigests>();
    if (options.sha256) {
        digests->image_sha256.emplace();
        digests->bitstream_sha256.emplace();
    }
    if (hashes) {
        digests->image_blake2b.emplace();
    }
    return digests;
}

// Runs `body` on the outputs opened for it; when it fails, what the run
// wrote to a file it writes where it stands is taken back, and the failure
// says so when that cannot be done.
template <typename Body>
auto taking_back_on_failure(std::initializer_list<OutputFile*> outputs, Body body) {
    try {
        return body();
    } catch (const Failure& failure) {
        std::string kept;
        for (OutputFile* out : outputs) {
            if (out != nullptr) {
                kept += out->take_back();
            }
        }
        if (kept.empty()) {
            throw;
        }
        throw Failure(failure.what() + kept);
    }
}

// The facts a packaging run is about to record, before it writes them: what
// the trusted comment of its signature is made from.
ImageFacts planned_facts(const PackageOptions& options, const RbfMeasure& measure) {
    ImageFacts facts;
    facts.headers.image.ih_code_version_a = static_cast<u16>(options.version_major);
    facts.headers.image.ih_code_version_b = static_cast<u16>(options.version_minor);
    facts.headers.image.ih_code_version_c = static_cast<u16>(options.version_revision);
    facts.headers.image.ih_code_version_d = static_cast<u16>(options.version_build);
    facts.headers.fpga.word = component_version_word(options.component.value, options.version_major,
                                                     options.version_minor, options.version_revision);
    facts.headers.fpga.modification_time = measure.modification_time;
    facts.headers.fpga.silicon = options.fpga_silicon;
    return facts;
}

// The signature made of an image, as its verdict: good, by construction.
SignatureVerdict made_signature(const std::string& path, const SecretKey& key, const std::string& trusted_comment) {
    SignatureVerdict made;
    made.path = path;
    made.key_id = minisign::key_id_text(key.key_id());
    made.trusted_comment = trusted_comment;
    return made;
}

int package(const PackageOptions& options, std::ostream& stdout_stream, Io& io) {
    // The image header holds the bitstream's size and time, which a stream
    // does not tell before its end.
    if (options.input_path == standard_input_name) {
        throw Failure("*** The RBF file must be a regular file; save standard input to a file first\n");
    }
    // The key is read, and decrypted, before anything else is opened: a
    // wrong passphrase costs no work and leaves nothing behind.
    std::unique_ptr<SecretKey> key =
        options.signs() ? read_secret_key(io, *options.secret_key_path, options.passphrase_path) : nullptr;
    InputFile rbf(io, options.input_path, InputFile::Kind::regular);
    const RbfMeasure measure = measure_rbf(rbf, options);
    refuse_same_file(rbf, options.output_path, "RBF");
    const std::string signature_path = signature_output_path(options);
    if (key) {
        refuse_same_file(rbf, signature_path, "RBF", "Signature");
        refuse_key_files(*key, options.output_path, signature_path);
        (void)trusted_comment_for(planned_facts(options, measure), options.output_path);
    }
    refuse_image_as_bitstream(rbf);
    OutputFile out(io, options.output_path);
    std::optional<OutputFile> signature_out;
    if (key) {
        signature_out.emplace(io, signature_path);
        if (signature_out->same_file_as(out)) {
            throw Failure(format("*** Signature file '%s' is the output file itself\n", signature_path.c_str()));
        }
    }
    OutputFile* const signature_file = signature_out ? &*signature_out : nullptr;
    const std::unique_ptr<ImageDigests> digests = digests_for(options);
    const ImageRead written = taking_back_on_failure({&out, signature_file}, [&] {
        ImageRead image = write_image(options, rbf, measure, out, digests.get());
        if (key) {
            // Signed from the hash taken as the image's bytes went out.
            const std::string comment = trusted_comment_for(image.facts, options.output_path);
            const std::string text = signature_file_for(*key, image.facts.image_blake2b.value(), comment);
            signature_out->write({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
            image.signature = made_signature(signature_path, *key, comment);
            // Wiped as soon as it has signed.
            key.reset();
        }
        // Both complete and on the medium before either is named.
        out.complete();
        if (signature_out) {
            signature_out->complete();
        }
        if (!signature_out) {
            out.make_ready();
            out.put_in_place();
            return image;
        }
        // From here both go into place, or neither, as far as a signal can
        // tell: one that comes meanwhile waits until both are. A file
        // written where it stands (standard output's) is no longer taken
        // back once it is made ready, so that is done here too; the
        // renames come close together, the directories' syncs after them.
        const InterruptBlock block;
        signature_out->make_ready();
        out.make_ready();
        out.rename_into_place();
        try {
            signature_out->rename_into_place();
        } catch (const Failure& failure) {
            // The image is new, and a signature left from before does not
            // hold over it: nothing wrong verifies.
            out.sync_directory();
            throw Failure(failure.what() + format("*** Output file '%s' is in place without its signature\n",
                                                  options.output_path.c_str()));
        }
        out.sync_directory();
        signature_out->sync_directory();
        return image;
    });
    const ImageFacts& facts = written.facts;
    // What was written is told only once it is in place.
    if (options.json) {
        nlohmann::ordered_json document = nlohmann::ordered_json::array();
        document.push_back(image_json(options.output_path, written, options.sha256));
        stdout_stream << json_text(document);
    } else if (options.sha256) {
        stdout_stream << sha256sum_line(*facts.bitstream_sha256, options.input_path)
                      << sha256sum_line(*facts.image_sha256, options.output_path);
    }
    return 0;
}

int report(const PackageOptions& options, std::ostream& out, std::ostream& err, Io& io) {
    InputFile image(io, options.input_path, InputFile::Kind::stream);
    report_version(image, out, err);
    return 0;
}

// A signature minisign made with a long trusted comment is good here, but
// a device's check refuses it: said, while the status stays.
void warn_of_long_comment(const std::optional<SignatureVerdict>& signature, std::ostream& err,
                          const std::string& prefix) {
    if (signature && signature->good() && signature->trusted_comment.size() > DZ_SIG_COMMENT_MAX) {
        err << prefix
            << format(
                   "Warning: signature file '%s' has a trusted comment of %zu bytes, which a device's signature "
                   "check refuses (it takes %u at most)\n",
                   signature->path.c_str(), signature->trusted_comment.size(),
                   static_cast<unsigned>(DZ_SIG_COMMENT_MAX));
    }
}

// Checks every image named. With more than one, each listing is headed by
// its file's name and each failure line begins with it; with --json the
// listings give way to one JSON document.
int verify(const PackageOptions& options, std::ostream& out, std::ostream& err, Io& io) {
    const bool several = options.file_names.size() > 1;
    const std::vector<minisign::PublicKey> keys = options.checks_signature()
                                                      ? read_public_keys(io, options.public_key_paths)
                                                      : std::vector<minisign::PublicKey>{};
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    int status = 0;
    bool first = true;
    for (const std::string& path : options.file_names) {
        if (several && !options.json) {
            out << (first ? "" : "\n") << path << ":\n";
        }
        first = false;
        const std::string prefix = several ? path + ": " : std::string();
        try {
            // The signature file is read first, and judged as far as it can
            // be without the image.
            std::optional<SignatureCheck> signature;
            if (options.checks_signature()) {
                signature.emplace(io, keys, options.signature_path.value_or(signature_path_for(path)));
            }
            InputFile image(io, path, InputFile::Kind::stream, "DAT");
            const std::unique_ptr<ImageDigests> digests = digests_for(options);
            ImageRead read = read_image(image, nullptr, digests.get());
            if (signature) {
                read.signature = signature->judge(read.facts.image_blake2b);
            }
            if (options.json) {
                document.push_back(image_json(path, read, options.sha256));
            } else {
                print_listing(read.facts, out, options.sha256);
                if (read.signature) {
                    print_signature_listing(*read.signature, out);
                }
            }
            print_failures(read.failures, err, prefix);
            if (read.signature && !read.signature->good()) {
                err << prefix << read.signature->message() << '\n';
            }
            warn_of_long_comment(read.signature, err, prefix);
            status = read.passed() ? status : 1;
        } catch (const Failure& failure) {
            if (!several && !options.json) {
                throw;  // reported once, at the top, as for any run
            }
            // Among several, the file's line names it, as its failures do.
            if (several) {
                err << prefix << failure.bare_message() << '\n';
            } else {
                err << failure.what();
            }
            if (options.json) {
                document.push_back(unreadable_image_json(path, failure.bare_message()));
            }
            status = 1;
        }
    }
    if (options.json) {
        out << json_text(document);
    }
    return status;
}

// Writes the bitstream out only if the whole image is sound, with the time
// the image records, so that packaging it again gives the same image.
int extract(const PackageOptions& options, std::ostream& stdout_stream, std::ostream& err, Io& io) {
    // A signature file that is not authentic, or from another key, ends
    // the run before the image is opened or anything is written.
    std::optional<SignatureCheck> signature;
    if (options.checks_signature()) {
        signature.emplace(io, read_public_keys(io, options.public_key_paths),
                          options.signature_path.value_or(signature_path_for(options.input_path)));
        if (!signature->authentic()) {
            throw Failure("*** " + signature->early_verdict().message() + "\n");
        }
    }
    InputFile image(io, options.input_path, InputFile::Kind::stream, "DAT");
    refuse_same_file(image, options.output_path, "DAT");
    if (signature) {
        // The bitstream replaces neither the signature nor a key it was
        // checked with.
        refuse_replacing(options.output_path, signature->early_verdict().path, "signature");
        for (const std::string& key : options.public_key_paths) {
            refuse_replacing(options.output_path, key, "public key");
        }
    }
    OutputFile out(io, options.output_path);
    const std::unique_ptr<ImageDigests> digests = digests_for(options);
    const ImageRead read = taking_back_on_failure(
        {&out}, [&] { return extract_payload(io, image, out, digests.get(), signature ? &*signature : nullptr); });
    const ImageFacts& facts = read.facts;
    if (!read.passed()) {
        print_failures(read.failures, err);
        if (read.signature && !read.signature->good()) {
            err << "*** " << read.signature->message() << '\n';
        }
        err << out.take_back();
        return 1;  // the output is never committed
    }
    out.set_modification_time(facts.headers.fpga.modification_time);
    taking_back_on_failure({&out}, [&] { out.commit(); });
    if (options.sha256) {
        stdout_stream << sha256sum_line(*facts.image_sha256, options.input_path)
                      << sha256sum_line(*facts.bitstream_sha256, options.output_path);
    }
    return 0;
}

int run_mode(const PackageOptions& options, std::ostream& out, std::ostream& err, Io& io) {
    switch (options.mode) {
    case Mode::report:
        return report(options, out, err, io);
    case Mode::verify:
        return verify(options, out, err, io);
    case Mode::extract:
        return extract(options, out, err, io);
    case Mode::package:
        break;
    }
    return package(options, out, io);
}

}  // namespace

int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, Io& io) {
    try {
        ScanResult scan = scan_options(args);
        switch (scan.action) {
        case Action::show_usage:
            out << usage_text;
            return finish_standard_output(out, 0);
        case Action::show_help:
            out << usage_text << help_text();
            return finish_standard_output(out, 0);
        case Action::show_version:
            out << format("divezedoroze %d.%d.%d\n", release_major, release_minor, release_patch);
            return finish_standard_output(out, 0);
        case Action::run:
            break;
        }
        PackageOptions& options = scan.options;
        const std::vector<std::string> warnings = validate_options(options);
        // --timestamp= wins: SOURCE_DATE_EPOCH is not even read then.
        if (options.mode == Mode::package && !options.timestamp_given) {
            apply_source_date_epoch(options, std::getenv("SOURCE_DATE_EPOCH"));
        }
        refuse_mixed_standard_output(options);
        refuse_signature_without_place(options);
        refuse_signing_part_of_a_file(options);
        refuse_output_shared_with_standard_error(options);
        // Said whatever -q asks, before any file is opened.
        for (const std::string& warning : warnings) {
            err << warning;
        }
        if (std::ostream* banner = banner_stream(options, out, err)) {
            print_banner(*banner);
            // Out, and known to be out, before any file is opened, so that
            // it can never land in one.
            if (banner == &out) {
                finish_standard_output(out, 0);
            } else {
                banner->flush();
            }
        }
        const int status = run_mode(options, out, err, io);
        // A report, listing or document that never arrived is not a success.
        return finish_standard_output(out, status);
    } catch (const Failure& failure) {
        err << failure.what();
        if (failure.is_usage_error()) {
            err << usage_text;
        }
    } catch (const std::bad_alloc&) {
        err << "*** Out of memory\n";
    } catch (const std::exception& unexpected) {
        err << "*** " << unexpected.what() << '\n';
    }
    return 1;
}

}  // namespace divezedoroze
