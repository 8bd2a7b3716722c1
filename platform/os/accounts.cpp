/*
 * Looks a name up with getpwnam_r, doubling the buffer while the record does not fit, up to 1 MiB;
 * a failed look-up counts as no account.
 */
#include "platform/os/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace os {

bool LocalAccountExists(const std::string& name) {
    // A zero inside the name would end it early at c_str().
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        passwd record;
        passwd* found = nullptr;
        int rc = ::getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 && found != nullptr;
    }
}

}  // namespace os
