// The reader module behind fcd::Module: loaded with dlopen through the
// host's loader, or linked into the program.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "fcd/fcd.h"
#include "loader/module_loader.h"

#ifndef FCD_INSTALL_LIBDIR
#define FCD_INSTALL_LIBDIR "lib"
#endif

namespace fcd {

struct Module::Held {
    std::unique_ptr<host::Module> loaded;  // null when linked in
    host::ModuleEntries entries{};
    std::string path;
};

namespace {

constexpr const char *kModuleName = "libxf_fcd.so";

std::string executableDir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    return dir;
}

Failure moduleFailure(const std::string &message) {
    return {FailureKind::Module, message, {}, -1, 0};
}

// Beside the program, in the installed private folder lib/xf_fcd/ (the
// module with its host libraries), and in the build tree's lib/.
std::vector<std::string> placesToLook() {
    const std::string dir = executableDir();
    std::vector<std::string> places{dir + "/" + kModuleName,
                                    dir + "/../" FCD_INSTALL_LIBDIR "/xf_fcd/" + kModuleName,
                                    dir + "/../lib/" + kModuleName};
    if (std::string(FCD_INSTALL_LIBDIR) != "lib")
        places.push_back(dir + "/../" FCD_INSTALL_LIBDIR "/" + kModuleName);
    return places;
}

}  // namespace

Result<Module> Module::load(const std::string &path) {
    std::string why;
    auto held = std::make_shared<Held>();
    held->loaded = host::Module::load(path, &why);
    if (!held->loaded) return moduleFailure("cannot load the reader module " + path + ": " + why);
    held->entries = held->loaded->entries();
    held->path = path;
    return Module(std::move(held));
}

Result<Module> Module::find(const std::string &path) {
    std::string chosen = path;
    if (chosen.empty()) {
        if (const char *env = std::getenv("FCD_MODULE"); env != nullptr && *env != '\0')
            chosen = env;
    }
    if (!chosen.empty()) return load(chosen);
    std::string tried;
    for (const std::string &candidate : placesToLook()) {
        if (access(candidate.c_str(), F_OK) == 0) return load(candidate);
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    return moduleFailure("cannot find the reader module " + std::string(kModuleName) +
                         " (looked for " + tried + "; name it with --module or FCD_MODULE)");
}

Module Module::linked(VwGetRtnsFn getRtns) {
    auto held = std::make_shared<Held>();
    held->entries = host::entriesFrom(getRtns);
    return Module(std::move(held));
}

const host::ModuleEntries &Module::entries() const { return held_->entries; }

const std::string &Module::path() const { return held_->path; }

}  // namespace fcd
