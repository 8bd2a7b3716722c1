// Stands in for a Win32 named pipe ("\\.\pipe\NAME": CreateNamedPipe /
// ConnectNamedPipe on the server, CreateFile / WaitNamedPipe on the client,
// ReadFile / WriteFile, CloseHandle). The pipe is a Unix stream socket under
// the runtime folder, so only this user's processes reach it.
#pragma once

#include <cstdint>
#include <string>

namespace os {

constexpr uint32_t ERROR_PIPE_NOT_FOUND = 2;  // ERROR_FILE_NOT_FOUND: no server
constexpr uint32_t ERROR_PIPE_BUSY = 231;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
constexpr uint32_t ERROR_PIPE_IN_USE = 5;     // ERROR_ACCESS_DENIED: another server holds the name

using PipeHandle = int;
constexpr PipeHandle kInvalidPipe = -1;

class PipeServer {
public:
    // Creates the pipe. A live server already holding the name keeps it:
    // IsValid() is then false and LastError() ERROR_PIPE_IN_USE.
    explicit PipeServer(const std::string& name);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool IsValid() const { return listenFd_ >= 0; }
    uint32_t LastError() const { return error_; }
    // Waits up to ms for a client; the connection, or kInvalidPipe on time-out.
    PipeHandle Accept(uint32_t ms);
    // Gives the name up at once (the destructor does it too), so a new
    // server can take it while this process still runs.
    void Close();

private:
    std::string path_;
    int listenFd_ = -1;
    uint32_t error_ = 0;
};

// Opens the client end; kInvalidPipe with the error (ERROR_PIPE_NOT_FOUND
// when no server listens) in GetLastPipeError().
PipeHandle OpenPipe(const std::string& name);
// Waits up to ms for the server to accept connections.
bool WaitNamedPipe(const std::string& name, uint32_t ms);
// Writes all bytes.
bool WritePipe(PipeHandle pipe, const void* data, uint32_t length, uint32_t* written);
// Reads one message of up to length bytes: waits up to ms for its first
// bytes and takes what follows without a pause (a writer writes each
// message whole); false when nothing came.
bool ReadPipe(PipeHandle pipe, void* data, uint32_t length, uint32_t* read, uint32_t ms = 30000);
void ClosePipe(PipeHandle pipe);
uint32_t GetLastPipeError();

}  // namespace os
