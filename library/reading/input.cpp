#include "reading/input.h"

#include <sys/stat.h>

#include <filesystem>

#include "reading/salvaged.h"

namespace fcd {

Input Input::prepare(const host::ModuleEntries &module, const std::string &path, bool salvage,
                     const NoticeSink &notices) {
    Input input;
    input.module_ = &module;
    input.path_ = path;
    input.name_ = path == kStandardInput ? kStandardInputName : path;
    if (path == kStandardInput)
        input.bytes_ =
            readStandardInput(salvage ? salvage::kLargestInput : kLargestDatabase, notices);
    if (salvage) input.salvageNow(input.bytes_.has_value(), notices);
    return input;
}

Input Input::fromBytes(const host::ModuleEntries &module, const std::string &name,
                       std::vector<uint8_t> bytes, bool salvage, const NoticeSink &notices) {
    Input input;
    input.module_ = &module;
    input.path_ = input.name_ = name;
    input.bytes_ = std::move(bytes);
    if (salvage) input.salvageNow(true, notices);
    return input;
}

void Input::salvageNow(bool fromMemory, const NoticeSink &notices) {
    salvage::Result result =
        fromMemory ? salvageBytes(*module_, *bytes_) : salvageFile(*module_, path_);
    if (const std::string line = salvageLine(result.report); !line.empty())
        note(notices, name_, line);
    lossy_ = salvageLost(result.report);
    repaired_ = result.report.changed;
    bytes_ = std::move(result.image);
}

std::unique_ptr<Session> Input::open() const {
    Failure failure;
    std::unique_ptr<Session> session = bytes_
                                           ? Session::openBytes(*module_, name_, *bytes_, &failure)
                                           : Session::open(*module_, path_, &failure);
    if (!session) throw Error(std::move(failure));
    return session;
}

std::string Input::baseName() const {
    if (path_ == kStandardInput) return "records";
    std::filesystem::path stem = std::filesystem::path(path_).filename();
    if (stem.has_extension()) stem.replace_extension();
    std::string name = stem.string();
    return name.empty() ? "records" : name;
}

int64_t Input::size() const {
    if (bytes_) return static_cast<int64_t>(bytes_->size());
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

}  // namespace fcd
