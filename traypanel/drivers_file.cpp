/*
 * Runs the library's read and write of the driver records under a named mutex, held by a scoped
 * object until the call has returned.
 */
#include "traypanel/drivers_file.h"

#include "platform/os/named_mutex.h"

namespace traypanel {
namespace {

os::NamedMutex& FileMutex() {
    static os::NamedMutex mutex("zem_drvsvr_file_mutex");
    return mutex;
}

// Unlocks on each way out, an exception included.
struct Hold {
    Hold() { FileMutex().Lock(); }
    ~Hold() { FileMutex().Unlock(); }
};

}  // namespace

int LockedGetDriversToServer(DriverRecord* records, int count) {
    Hold hold;
    return GetDriversToServer(records, count);
}

int LockedSetDriversToServer(DriverServerRequest* request) {
    Hold hold;
    return SetDriversToServer(request);
}

}  // namespace traypanel
