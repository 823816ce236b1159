// The environment of a program run as on a system where no locale was
// generated (a minimal image, or only de_DE.UTF-8): LOCPATH names a folder
// that does not exist. glibc keeps a few bytes of the locale it could not
// load; LeakSanitizer is told so (glibc-locale.supp), so a leak of ours
// still shows.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> NoLocales(const std::string& Folder) {
    return {"LOCPATH=" + Folder + "/no-locales",
            "LSAN_OPTIONS=print_suppressions=0:suppressions=" ZELVANE_SOURCE_DIR "/tests/support/glibc-locale.supp"};
}
