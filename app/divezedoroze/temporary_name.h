// A hidden name beside an output, held while the new file is written
// under it: removed when its owner goes, or by a signal that ends the run,
// unless it was renamed into place first.
#pragma once

#include "io.h"

#include <functional>
#include <string>

namespace divezedoroze {

class TemporaryName {
public:
    TemporaryName() = default;
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() { remove(); }

    // Tries fresh names beside `base` in the directory `dir` until
    // `create` makes a file under one; a name already taken (EEXIST) means
    // another try. The name made is armed for removal by a signal; call
    // with the signals blocked (InterruptBlock). False, with errno set,
    // when `create` fails otherwise or every name is taken.
    bool take(int dir, const std::string& base, const std::function<bool(const char*)>& create);

    // Renames the file to `base` in the same directory; the name is then
    // no longer held. Returns renameat's result, with errno.
    int rename_to(Io& io, const std::string& base);

    bool held() const { return !name_.empty(); }

private:
    void remove();

    int dir_ = -1;  // the directory's descriptor, owned by the caller
    std::string name_;
    int slot_ = -1;  // where a signal finds it
};

}  // namespace divezedoroze
