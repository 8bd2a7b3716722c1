/*
 * Asks the service over its named pipe whether a controller's instance runs, or tells it to start
 * or stop that instance. Each request opens the pipe, writes one fixed-size message, reads one
 * reply and closes the pipe again. When gNt4OrOlder is set, the activity check connects to the
 * instance's port instead, while start and stop still go over the pipe.
 */
#include "traypanel/service_pipe.h"

#include <cstdio>
#include <cstring>

#include "platform/os/winsock.h"

namespace traypanel {

bool gNt4OrOlder = false;

namespace {

bool PipeExchange(uint32_t command, const char* controllerName) {
    os::PipeHandle pipe = OpenServicePipe();
    if (pipe == os::kInvalidPipe) return false;
    ServicePipeMessage message;
    BuildPipeRequest(&message, controllerName, command);
    bool answer = false;
    uint32_t done = 0;
    // The reply lands in the buffer of the request, whose result was 0, so a reply too short to
    // reach that field still counts as no.
    if (os::WritePipe(pipe, &message, sizeof message, &done) &&
        os::ReadPipe(pipe, &message, sizeof message, &done, kPipeReplyTimeoutMs) && done >= 4)
        answer = message.size == sizeof message && message.result != 0;
    os::ClosePipe(pipe);
    return answer;
}

}  // namespace

os::PipeHandle OpenServicePipe() {
    for (;;) {
        os::PipeHandle pipe = os::OpenPipe(kServicePipeName);
        if (pipe != os::kInvalidPipe || os::GetLastPipeError() != os::ERROR_PIPE_BUSY) return pipe;
        // After the wait the open is tried again, because another client may have taken the freed
        // pipe first.
        if (!os::WaitNamedPipe(kServicePipeName, kPipeBusyWaitMs)) return os::kInvalidPipe;
    }
}

void BuildPipeRequest(ServicePipeMessage* message, const char* controllerName, uint32_t command) {
    std::memset(message, 0, sizeof *message);
    message->size = sizeof *message;
    std::snprintf(message->name, sizeof message->name, "%s", controllerName ? controllerName : "");
    message->header1 = 15;
    message->header2 = 15;
    message->command = command;
    message->header3 = 1;
    message->result = 0;
}

bool IsInstanceActive(const DriverRecord& record) {
    if (gNt4OrOlder) return ProbeInstancePort(record.systemPort);
    // The name may fill its field without a terminator, hence the extra byte and the bounded %.*s.
    char name[sizeof record.name + 1];
    std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof record.name), record.name);
    return PipeExchange(kPipeQueryInstance, name);
}

bool StartInstance(const char* controllerName) { return PipeExchange(kPipeStartInstance, controllerName); }

bool StopInstance(const char* controllerName) { return PipeExchange(kPipeStopInstance, controllerName); }

bool ProbeInstancePort(uint32_t port) {
    // Checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (port == 0 || port > 65535) return false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = os::ConnectWithTimeout(s, addr, kPipeReplyTimeoutMs) == 0;
    closesocket(s);
    return connected;
}

}  // namespace traypanel
