// Spreadsheet output where the build has no libxlsxwriter: the target
// refuses to open, so an xlsx export fails with a plain message.
#include "error.h"
#include "export/xlsx_export.h"
#include "output/atomic_output.h"

namespace fcd {

XlsxTarget::XlsxTarget(AtomicFile &file) : file_(file) {
    throw Error("xlsx output is not in this build: it needs libxlsxwriter");
}

XlsxTarget::~XlsxTarget() = default;

std::unique_ptr<Exporter> XlsxTarget::sheet(const std::string &, const std::string &,
                                            const NoticeSink &) {
    return nullptr;
}

void XlsxTarget::close() {}

}  // namespace fcd
