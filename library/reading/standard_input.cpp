/*
 * Collects standard input in memory chunk by chunk until it ends or passes the limit, then warns
 * through `notices` if it did.
 */
#include "reading/standard_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace fcd {

std::vector<uint8_t> readStandardInput(size_t most, const NoticeSink &notices) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    while (bytes.size() <= most) {
        // The loop condition keeps `ask` above zero, so a read of 0 can only mean the end. With
        // `most` 100000, a full first read of 65536 leaves 34465 to ask for.
        const size_t ask = std::min(sizeof chunk, most + 1 - bytes.size());
        ssize_t n = ::read(STDIN_FILENO, chunk, ask);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (bytes.size() > most)
        warn(notices, kStandardInputName,
             "it goes on past " + std::to_string(most) +
                 " bytes, the most that is read of a database; the rest is not read");
    return bytes;
}

}  // namespace fcd
