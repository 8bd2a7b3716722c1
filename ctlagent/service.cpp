#include "ctlagent/service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/locks.h"
#include "engine/base/log.h"
#include "engine/base/packed_time.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/device/device_settings.h"
#include "engine/enclosure/enclosure_monitor.h"
#include "engine/events/device_event.h"
#include "engine/events/event_log.h"
#include "engine/events/event_sink.h"
#include "engine/events/event_spool.h"
#include "engine/health/disk_health.h"
#include "engine/mail/mail_thread.h"
#include "engine/model/raid_system.h"
#include "engine/tasks/task_scheduler.h"
#include "engine/users/management_api.h"
#include "pages/page_router.h"
#include "platform/baymon/baymon.h"
#include "platform/os/message_box.h"
#include "platform/os/named_event.h"
#include "platform/os/winsock.h"
#include "platform/zemdev/zemdev.h"
#include "web/console/web_server.h"

namespace engine {
namespace {

// The terminate event, reachable from the signal handler.
std::atomic<os::NamedEvent*> gTerminateEvent{nullptr};
os::ThreadHandle gServiceThread = nullptr;
// Keeps the start of the poll thread, the mail thread and the web server
// apart from the shutdown: the service thread starts each only while no stop
// was asked for, and the shutdown, which sets the stop bit first, takes their
// handles only once each is started or will never be.
std::mutex gStartLock;

// The running web server; null before it is built and once shutdown began.
// Shutdown exchanges it to null before it stops and deletes the server.
std::atomic<web::WebServer*> gWebServer{nullptr};

// Hands the engine's events to the web server while there is one.
class WebServerEventSink : public EventSink {
public:
    void OnEvent(const EventRecord& record) override {
        if (web::WebServer* server = gWebServer.load()) server->OnEvent(record);
    }
    void OnLongEvent(const LongEventRecord& record) override {
        if (web::WebServer* server = gWebServer.load()) server->OnLongEvent(record);
    }
};
WebServerEventSink gWebServerEventSink;

constexpr uint32_t kPollCycleMs = 2000;
// The start-up's own time, and how often main looks at the service thread
// while it waits for the stop (the terminate event ends a wait at once).
constexpr uint32_t kStartUpWaitMs = 2000;
constexpr uint32_t kServiceWatchMs = 100;
constexpr uint32_t kThreadStopWaitMs = 3000;
constexpr int kMaxShutdownArrays = 32;
constexpr size_t kBaymonPropertySize = 56;
constexpr int kBaymonPropertyCount = 64;

// The test seam of the poll thread, and the cycle it is in (0 outside the
// poll loop).
std::atomic<PollCycleHook> gPollCycleHook{nullptr};
std::atomic<uint32_t> gPollCycle{0};

// The poll thread's pause between cycles ends at once when the stop comes.
std::mutex gPollPauseMutex;
std::condition_variable gPollPauseWake;

void PausePollCycle() {
    std::unique_lock<std::mutex> lock(gPollPauseMutex);
    gPollPauseWake.wait_for(lock, std::chrono::milliseconds(kPollCycleMs), [] { return StopRequested(); });
}

void WakePollPause() {
    // Taken so a poll thread between its test of the stop and its wait
    // cannot miss the wake-up.
    { std::lock_guard<std::mutex> lock(gPollPauseMutex); }
    gPollPauseWake.notify_all();
}

void NotePollStep(PollStep step) {
    if (PollCycleHook hook = gPollCycleHook.load()) hook(gPollCycle.load(), step);
}

extern "C" void OnStopSignal(int) {
    // NamedEvent::Set is one write(), safe in a signal handler.
    if (os::NamedEvent* e = gTerminateEvent.load()) e->Set();
}

// Leading decimal digits, 0 when there are none.
int LeadingNumber(const char* text) {
    unsigned value = 0;
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<unsigned>(*text - '0');
    return static_cast<int>(value);
}

// The instance name becomes part of the event log's file name and the
// section name in DrvSvr.ini: nothing in it may leave the data folder, start
// another section or key, or split a line.
bool IsSafeInstanceName(const char* name) {
    if (std::strstr(name, "..")) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || std::strchr("/\\[]=", c)) return false;
    }
    return true;
}

bool EqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t MailThreadProc(void*) { return static_cast<uint32_t>(MailNotifyThread()); }

// Every enclosure of every controller, both counts asked again for each step.
void CheckAllEnclosures() {
    for (int c = 0; c < ApiGetControllerCount(0); ++c)
        for (int e = 0; e < ApiGetEnclosureCount(0, c); ++e) CheckEnclosureStatus(c, e);
}

void StopThread(os::ThreadHandle& thread) {
    if (!thread) return;
    if (!os::WaitThread(thread, kThreadStopWaitMs)) os::TerminateThread(thread, 255);
    os::CloseThread(thread);
    thread = nullptr;
}

// The state code that stops the running background operation of an array.
int ShutdownStateCode(uint32_t status) {
    if (status & 0x200) return 8;   // initialization
    if (status & 0x004) return 2;   // rebuild
    if (status & 0x100) return 5;   // verify
    if (status & 0x400) return 14;  // expansion or migration
    return 0;
}

void StopBackgroundOperations() {
    DriverCapabilities caps = {};
    caps.size = sizeof caps;
    if (ApiGetDriverCapabilities(0, &caps) == 0 && (caps.flags & 0x2)) return;
    uint32_t ids[kMaxShutdownArrays] = {};
    int n = zem_get_logical_devices(ids, kMaxShutdownArrays);
    if (n > kMaxShutdownArrays) n = kMaxShutdownArrays;
    for (int i = 0; i < n; ++i) {
        DeviceInfoV4 info = {};
        if (ApiGetDeviceInfoV4(0, ids[i], &info) != 0) continue;
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
        if (raw[12] != 1) continue;  // not an array
        int code = ShutdownStateCode(ReadLe32(raw + 148));
        if (code) zem_set_array_state(ids[i], code);
    }
}

}  // namespace

int StartWinsock() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

int InitServiceState() {
    CreateFileMutexes();
    InitDataFilePaths(gCommandLine.instanceName);
    SetServiceFlags(kServiceMailSettingsChanged | kServiceMailPending | kServiceTasksChanged);
    ResetMailRecipientCache();
    PackedTime now = 0;
    PackedTimeNow(&now);
    ResetTaskSchedule(static_cast<int>((now >> 22) & 0x1F));
    EnsureDefaultUser();
    return 0;
}

uint32_t ServiceThread(void*) {
    if (InitServiceState() != 0) return static_cast<uint32_t>(-1);
    int alarm = GetAudibleAlarm();
    gTempThreshold = GetTempThreshold();
    AllocEnclosureStatus();
    int controllers = ApiGetControllerCount(0);
    for (int c = 0; c < controllers; ++c) {
        AudibleAlarmCommand cmd = {static_cast<uint8_t>(c), 2, 2, 1, static_cast<uint8_t>(alarm == 0 ? 1 : 0)};
        zem_i2c_transaction(&cmd, sizeof cmd, nullptr, 0, nullptr);
        for (int e = 0; e < ApiGetEnclosureCount(0, c); ++e) CheckEnclosureStatus(c, e);
    }
    CheckDiskHealth();
    // A rename or delete of an array cut short by a kill: its tasks follow
    // what the controller shows.
    SettleCutTaskChange();
    int baymon = zem_baymon_init(EnclosureConfigFile().c_str());
    if (baymon == 0) {
        bool stopping;
        {
            // A stop that came during start-up has already shut the library
            // down, or is about to: it must not find it running afterwards.
            ScopedLock property(&gBaymonPropertyLock);
            ScopedLock slots(&gSlotStatusLock);
            stopping = StopRequested();
            if (!stopping) gBaymonReady = 1;
        }
        if (stopping) {
            zem_baymon_deinit();
        } else {
            RefreshEnclosureSlots();
        }
    } else if (baymon != -2) {
        LogTextEvent('E', "Failed to initialize SAF-TE enclosure.");
    }
    // An event that a process before this one took and did not log yet.
    ReplayEventSpool();
    {
        std::lock_guard<std::mutex> lock(gStartLock);
        if (!StopRequested()) StartThread(&gMonitorThread, MonitorThread, nullptr);
    }
    StartWebServer();
    return 0;
}

int StartWebServer() {
    if (StartWinsock() != 0) {
        os::MessageBox(nullptr, "Can not start winsock dll!", "Error", os::kMbOk | os::kMbIconError);
        return -1;
    }
    web::WebServer* server;
    {
        std::lock_guard<std::mutex> lock(gStartLock);
        if (StopRequested()) return 0;
        StartThread(&gMailThread, MailThreadProc, nullptr);
        pages::InstallPageRouter();
        server = new web::WebServer(gCommandLine.systemPort, gCommandLine.remoteAccess.load());
        gWebServer = server;
        SetEventSink(&gWebServerEventSink);
    }
    server->Run();
    return 0;
}

uint32_t MonitorThread(void*) {
    for (uint32_t cycle = 1; !StopRequested(); ++cycle) {
        gPollCycle = cycle;
        if (PollCycleHook hook = gPollCycleHook.load())
            hook(cycle, PollStep::kSleep);
        else
            PausePollCycle();
        PumpDriverEvents();
        if (cycle >= 6 && cycle % 5 == 1) {
            NotePollStep(PollStep::kSampleProgress);
            RaidSystem::Instance()->SampleArrayProgress();
        }
        if (cycle >= 17 && cycle % 16 == 1) {
            NotePollStep(PollStep::kCheckEnclosures);
            // The enclosure checks walk the model; the web lock keeps a
            // rebuild from running under them.
            ScopedLock model(&gWebLock);
            RaidSystem::Instance();
            CheckAllEnclosures();
        }
        if (cycle % 16 == 0 && gBaymonReady) {
            NotePollStep(PollStep::kNotifyPoll);
            PollEnclosureNotify();
        }
    }
    gPollCycle = 0;
    return 0;
}

void SetPollCycleHook(PollCycleHook hook) { gPollCycleHook = hook; }

void PumpDriverEvents() {
    NotePollStep(PollStep::kDrainEvents);
    DeviceEvent raw;
    for (;;) {
        std::memset(&raw, 0, sizeof raw);
        if (zem_get_event(&raw) != 0) break;
        // The library has forgotten the event: it is kept before anything
        // else is done with it, so a death while it is described loses
        // nothing.
        SpoolTakenEvent(raw);
        gNewEventFlag = 1;
        EventRecord record;
        if (LogSpooledEvent(raw, &record) != 0) continue;  // dropped; the flag stays set
        BroadcastEvent(record);
    }
    NotePollStep(PollStep::kSchedulerTick);
    PackedTime now = 0;
    PackedTimeNow(&now);
    RunTaskScheduler(now);
}

void PollEnclosureNotify() {
    ScopedLock lock(&gBaymonPropertyLock);
    // Checked under the lock: shutdown clears it under the same lock before
    // the library is shut down.
    if (!gBaymonReady) return;
    std::vector<uint8_t> buffer(kBaymonPropertySize * kBaymonPropertyCount);
    int n = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        n = zem_baymon_get_properties(buffer.data(), kBaymonPropertyCount);
        if (n > 0) break;
        os::Sleep(100);
    }
    if (n <= 0) return;
    if (n > kBaymonPropertyCount) n = kBaymonPropertyCount;
    static const char kEmailNotify[] = "Email Notify";
    for (int i = 0; i < n; ++i) {
        const uint8_t* entry = buffer.data() + kBaymonPropertySize * static_cast<size_t>(i);
        uint32_t value = ReadLe32(entry + 40);
        if (ReadLe32(entry + 44) != 2 || value == 0) continue;
        // The name field is 32 bytes and need not hold a NUL.
        if (std::memcmp(entry, kEmailNotify, sizeof kEmailNotify) != 0) continue;
        uint32_t id = ReadLe32(entry + 32);
        EventRecord record;
        std::memset(&record, 0, sizeof record);
        record.level = 'W';
        size_t length = 0;
        for (int bit = 0; bit < 32; ++bit) {
            if (!(value & (1u << bit))) continue;
            char text[64] = {};
            if (zem_baymon_get_valuestring(id, bit, text, sizeof text) != 0) continue;
            text[sizeof text - 1] = 0;
            // The enclosure's own words land in the log and in mail: keep
            // them to printable characters.
            for (const char* p = text; *p && length < static_cast<size_t>(kEventTextMax); ++p) {
                unsigned char ch = static_cast<unsigned char>(*p);
                if (ch >= 0x20 && ch != 0x7F) record.text[length++] = static_cast<char>(ch);
            }
        }
        record.text[length] = 0;
        if (length > 0) ApiAddEvent(0, &record);
    }
}

void StopService() {
    MarkEventMailed(0, '1');
    SetServiceFlags(kServiceStop);
    WakePollPause();
    WakeMailThread();
    os::ThreadHandle monitor, mail;
    {
        std::lock_guard<std::mutex> lock(gStartLock);
        monitor = gMonitorThread;
        mail = gMailThread;
        gMonitorThread = gMailThread = nullptr;
    }
    StopThread(monitor);
    StopThread(mail);
    FreeEnclosureStatus();
    StopBackgroundOperations();
    bool wasReady;
    {
        // No enclosure call may follow the shut-down: every caller tests the
        // flag under one of these locks.
        ScopedLock property(&gBaymonPropertyLock);
        ScopedLock slots(&gSlotStatusLock);
        wasReady = gBaymonReady.exchange(0) != 0;
    }
    if (wasReady) zem_baymon_deinit();
    web::WebServer* server;
    {
        std::lock_guard<std::mutex> lock(gStartLock);
        // Null first: nobody reaches the server through the pointer any more.
        SetEventSink(nullptr);
        server = gWebServer.exchange(nullptr);
    }
    if (server) {
        server->Shutdown();
        // The service thread runs the accept loop on this object; it leaves
        // it once the listener is closed. Should it not, the object is left
        // to the process exit that follows rather than freed under it.
        if (!gServiceThread || os::WaitThread(gServiceThread, kThreadStopWaitMs)) delete server;
    }
}

int AgentMain(int argc, char** argv) {
    if (argc != 7) return -1;
    if (!IsSafeInstanceName(argv[6])) {
        // The name is not echoed: it may hold control characters.
        ConsoleLog(kLogError,
                   "Refused the instance name: it names the event log file and the DrvSvr.ini section, so it may "
                   "not hold '/', '\\', \"..\", '[', ']', '=' or control characters.");
        return -1;
    }
    int scsiPort = LeadingNumber(argv[1]);
    int newFlag = EqualsNoCase(argv[2], "new") ? 1 : 0;
    char devicePath[32];
    std::snprintf(devicePath, sizeof devicePath, "\\\\.\\scsi%d:", scsiPort);
    zem_dev_init(devicePath, newFlag);

    gCommandLine.scsiPort = scsiPort;
    gCommandLine.systemPort = static_cast<uint16_t>(LeadingNumber(argv[3]));
    gCommandLine.eventPort = static_cast<uint16_t>(LeadingNumber(argv[4]));
    gCommandLine.remoteAccess = LeadingNumber(argv[5]);
    // Longer names are cut to the 35 characters the record holds.
    std::snprintf(gCommandLine.instanceName, sizeof gCommandLine.instanceName, "%s", argv[6]);

    char eventName[64];
    std::snprintf(eventName, sizeof eventName, "%s%x", "zem_terminate_ctlagent_", os::GetCurrentProcessId());
    auto* terminate = new os::NamedEvent(eventName);
    if (!terminate->IsValid()) {
        delete terminate;
        return -1;
    }
    gTerminateEvent = terminate;
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);

    if (StartThread(&gServiceThread, ServiceThread, nullptr) != 0) {
        ConsoleLog(kLogError, "Failed to create the service thread.");
        gTerminateEvent = nullptr;
        delete terminate;
        return 255;
    }
    // The terminate event and the service thread are watched together: a
    // service thread that ends on its own (the System Port could not be
    // bound, late in a long start-up) leaves nothing served, which the
    // service must see as a failed start rather than a running instance.
    // Such an end is taken only once the start-up had its two seconds, so a
    // start that failed at once and one that failed late end the same way;
    // a stop is taken at once, in those seconds too.
    const uint64_t startUpEnd = os::GetTickCount64() + kStartUpWaitMs;
    for (;;) {
        const uint64_t now = os::GetTickCount64();
        const bool startingUp = now < startUpEnd;
        if (terminate->Wait(startingUp ? static_cast<uint32_t>(startUpEnd - now) : kServiceWatchMs)) break;
        if (startingUp || !os::WaitThread(gServiceThread, 0)) continue;
        os::CloseThread(gServiceThread);
        gServiceThread = nullptr;
        gTerminateEvent = nullptr;
        delete terminate;
        return 255;
    }
    // From here a second Ctrl-C ends the process at once.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    gTerminateEvent = nullptr;
    delete terminate;

    StopService();
    if (!os::WaitThread(gServiceThread, 0)) os::TerminateThread(gServiceThread, 255);
    os::CloseThread(gServiceThread);
    gServiceThread = nullptr;
    return 0;
}

}  // namespace engine
