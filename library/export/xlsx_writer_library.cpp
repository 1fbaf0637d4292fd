/*
 * Opens the shared library at run time and fills a table of function pointers from it, all or
 * nothing. load() yields either the full table or a reason, and xlsxWriter() turns a reason into
 * an exception.
 */
#include "export/xlsx_writer_library.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "error.h"

namespace fcd {

namespace {

struct Loaded {
    std::optional<XlsxWriterLibrary> library;
    std::string failure;
};

template <typename Function>
bool take(void *handle, const char *name, Function *into, std::string *failure) {
    *into = reinterpret_cast<Function>(dlsym(handle, name));
    if (*into == nullptr) *failure = std::string("it has no ") + name;
    return *into != nullptr;
}

Loaded load() {
    Loaded loaded;
    void *handle = dlopen(FCD_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() may return null, which must not be assigned to a std::string.
        const char *why = dlerror();
        loaded.failure = why != nullptr ? why : "it cannot be loaded";
        return loaded;
    }
    XlsxWriterLibrary library{};
    std::string &failure = loaded.failure;
// One name gives both symbol and member, so FCD_TAKE(workbook_close) can only fill
// library.workbook_close.
#define FCD_TAKE(name) take(handle, #name, &library.name, &failure)
    // && stops at the first missing function, so failure names that one, as in "it has no
    // lxw_strerror".
    const bool all = FCD_TAKE(workbook_new_opt) && FCD_TAKE(workbook_add_format) &&
                     FCD_TAKE(workbook_add_worksheet) && FCD_TAKE(workbook_close) &&
                     FCD_TAKE(lxw_workbook_free) && FCD_TAKE(format_set_bold) &&
                     FCD_TAKE(format_set_num_format) && FCD_TAKE(worksheet_freeze_panes) &&
                     FCD_TAKE(worksheet_set_column) && FCD_TAKE(worksheet_write_string) &&
                     FCD_TAKE(worksheet_write_number) && FCD_TAKE(worksheet_write_boolean) &&
                     FCD_TAKE(lxw_strerror);
#undef FCD_TAKE
    // Kept loaded for the rest of the run: the functions stay in use.
    if (all) loaded.library = library;
    return loaded;
}

}  // namespace

const XlsxWriterLibrary &xlsxWriter() {
    // Initialized once, even with several threads calling. A failure is kept too: later calls
    // throw the same reason without trying again.
    static const Loaded loaded = load();
    if (!loaded.library)
        throw Error(std::string("xlsx output needs libxlsxwriter (") + FCD_XLSXWRITER_SONAME +
                    "): " + loaded.failure);
    return *loaded.library;
}

}  // namespace fcd
