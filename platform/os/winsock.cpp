#include "platform/os/winsock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<bool> gFail{false};
}

namespace os {
void SetWinsockStartupFails(bool fail) { gFail = fail; }
}  // namespace os

int WSAStartup(uint16_t version, WSADATA* data) {
    const char* env = std::getenv("ZEM_TEST_WINSOCK_FAIL");
    if (gFail || (env && std::strcmp(env, "1") == 0)) return 10091;  // WSASYSNOTREADY
    if (data) {
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
    }
    return 0;
}

int WSACleanup() { return 0; }
