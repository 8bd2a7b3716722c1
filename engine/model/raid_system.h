// engine/model: RaidSystem and its controllers, channels, devices, disks and
// arrays, progress history and visitors; above device and events.
//
// The object model of the controller this process serves: capabilities and
// interface level of the device library, controllers with their channels,
// disks, top-level arrays and the member arrays of two-level arrays.
//
// Ownership: the model owns its controllers (which own their channels), its
// disks and its top-level arrays; an array owns its member arrays, its
// offline placeholders and its transform destination. The array list also
// lists disks used alone, which stay owned by the disk list, and the
// sub-array list only lists member arrays. Every Reload replaces all device
// objects: no pointer to a controller, channel, disk or array survives it.
//
// Locking: engine::gWebLock serialises every rebuild with every walk of the
// model. Reload and SampleArrayProgress take it themselves (it is
// re-entrant, so a request that already holds it is fine); any other walk
// made outside a request (enclosure checks, disk-health scans) holds it
// around the whole walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/device_records.h"

namespace engine {

class RaidController;
class RaidDevice;
class PhysicalDisk;
class RaidArray;
class DeviceVisitorInterface;
struct EventRecord;
struct LongEventRecord;
struct MailRecipient;
struct MailServerSettings;
struct SystemConfig;
struct TaskRecord;

// Word order of RaidSystem::maxMembers.
enum MaxMembersIndex : int {
    kMaxMembersRaid0 = 0,
    kMaxMembersRaid1 = 1,
    kMaxMembersSpare = 2,
    kMaxMembersJbod = 3,
    kMaxMembersRaid5 = 4,
    kMaxMembersRaid01 = 5,
    kMaxMembersRaid10 = 6,
    kMaxMembersRaid50 = 7,
    kMaxMembersRaid6 = 8,
    kMaxMembersRaid3 = 9,
};

// Word order of RaidSystem::cachePolicyMasks (not the order of maxMembers).
enum CachePolicyIndex : int {
    kCachePolicyRaid0 = 0,
    kCachePolicyRaid1 = 1,
    kCachePolicyRaid3 = 2,
    kCachePolicyRaid5 = 3,
    kCachePolicyJbod = 4,
    kCachePolicyRaid50 = 5,
    kCachePolicyRaid10 = 6,
    kCachePolicyRaid6 = 7,
};

// Interface level from the library's 32-bit interface version.
int ApiLevelFromVersion(uint32_t version);

class RaidSystem {
public:
    // The process-wide model, built on first use and never deleted.
    static RaidSystem* Instance();

    // Builds a model of the machine the device library serves now. The
    // process uses Instance(); tests build their own.
    RaidSystem();
    ~RaidSystem();
    RaidSystem(const RaidSystem&) = delete;
    RaidSystem& operator=(const RaidSystem&) = delete;

    // Rebuilds every device object; returns 0.
    int Reload();

    PhysicalDisk* FindDisk(uint32_t deviceId) const;
    PhysicalDisk* GetDisk(int index) const;
    int GetDiskCount() const { return static_cast<int>(disks_.size()); }
    // Among the top-level arrays, the members of two-level arrays and the
    // transform destinations (and their members); null when absent.
    RaidArray* FindArray(uint32_t deviceId) const;

    int GetControllerCount() const { return static_cast<int>(controllers_.size()); }
    RaidController* GetController(int index) const;
    // Top-level logical devices: arrays and disks used alone.
    int GetArrayCount() const { return static_cast<int>(arrays_.size()); }
    RaidDevice* GetArrayEntry(int index) const;
    int GetSubArrayCount() const { return static_cast<int>(subArrays_.size()); }
    RaidArray* GetSubArray(int index) const;

    // Walkers. VisitArrays visits only the arrays of the array list, not the
    // disks used alone that it also lists; VisitControllerArrays visits every
    // top-level entry of the controller, those disks included.
    void VisitArrays(DeviceVisitorInterface& visitor);
    void VisitControllerArrays(DeviceVisitorInterface& visitor, int controllerIndex);
    void VisitDisks(DeviceVisitorInterface& visitor);
    void VisitController(DeviceVisitorInterface& visitor, int controllerIndex);

    std::string GetLastMessage() const { return lastMessage; }
    void ComputeMemberCapacities();
    // Adds a progress sample to every array (poll thread).
    void SampleArrayProgress();

    // Array creation (engine/arrays/array_create.cpp). The create calls
    // validate, adapt the request to the interface level in place, create,
    // reload, leave the result text and record an event; so no device
    // pointer survives them. They return the new array's id, 0 for none.
    // Validation failures leave their reason as the last result message,
    // except ValidateCreate and ValidateCreateV3, which write it into
    // message. Capacities: megabytes in, sectors after validation.
    bool ValidateCreate(const CreateArrayParams& request, std::string& message);
    bool ValidateCreateV3(const CreateArrayParamsV3& request, std::string& message);
    uint32_t CreateArray(CreateArrayParams& request);
    // keepCapacity: the capacity (sectors) comes from a stored configuration.
    uint32_t CreateArrayV3(CreateArrayParamsV3& request, bool keepCapacity);
    bool ValidateArrayName(const std::string& name);
    void GetDefaultArrayName(uint8_t raidType, std::string& name);
    // sourceId: 0 for a new array, else the array an expansion starts from.
    bool ValidateCreateRequest(uint32_t sourceId, CreateArrayParams& request);
    bool ValidateCreateRequestV3(uint32_t sourceId, CreateArrayParamsV3& request);
    bool ValidateNameAndControllerV3(CreateArrayParamsV3& request);
    bool ValidateCreateRequestV1(CreateArrayParams& request);
    // The library's largest capacity for the request in sectors; 0 on failure.
    uint64_t CalcMaxCapacity(uint32_t sourceId, CreateArrayParams copy);
    uint64_t CalcMaxCapacityV3(uint32_t sourceId, CreateArrayParamsV3 copy);
    // Appends "Disk n:model, location" per member disk ("; " between),
    // numbering from number on; a member array adds its own disks.
    void BuildMemberListText(const uint32_t* ids, int count, int& number, std::string& text);

    // Calls into the operations of the model that other modules build.
    int RecordArrayConfig(RaidDevice* array, RaidDevice* const* arrays, int count);

    // Results and events of the operations. Like every change of the model
    // they run under engine::gWebLock (a request, or the poll thread around
    // its enclosure checks).
    //
    // Replaces the last result message with the formatted text, cut to 4095
    // characters; a null format leaves it empty.
    void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Records one event: its log line (which raises the mail-pending bit),
    // then the event sink, which puts it into the console's ring and
    // reloads the model. So no device pointer taken before the call is
    // valid after it. controllerNumber is the controller index + 1 (0:
    // unknown); the text is cut to 511 characters. The result of
    // ApiAddEvent (0).
    int AddEvent(uint8_t controllerNumber, char level, const char* text);
    // The same for a text of up to 4096 characters, into the long-event
    // ring; the model is not reloaded on this road.
    int AddLongEvent(uint8_t controllerNumber, char level, const char* text);
    // The n-th newest event of the log: 0, or -1 when there is none.
    int GetEvent(EventRecord& record, int n);
    int GetEventLong(LongEventRecord& record, int n);
    // 0 on success; a failure leaves "Failed to clear event log!" as the
    // last result message, a success leaves the message alone.
    int ClearEventLog();
    // Brings the model up to date after an event entered the event ring.
    void OnControllerEvent(const EventRecord& record);

    // Changing existing arrays and safe removal (engine/arrays). Each leaves
    // its result text as the last message; those that reload the model or
    // record an event leave no device pointer valid.
    // OCE/ORLM: the destination's id, 0 when none was made.
    uint32_t CreateTransform(uint32_t sourceId, CreateArrayParams& request);
    uint32_t CreateTransformV2(uint32_t sourceId, CreateArrayParamsV3& request);
    // 0 done, -1 refused before the library was asked, else its failure.
    int DeleteArray(uint32_t arrayId);
    int RenameArray(uint32_t arrayId, const std::string& newName);
    // True when the device may now be pulled.
    bool UnplugDisk(uint32_t diskId);
    bool UnplugArray(uint32_t arrayId);
    // Has the operating system let go of the devices before an operation
    // takes them away; true when it did or when the driver cannot be asked.
    bool ReleaseDevices(int count, const uint32_t* ids);
    // position: 0-based index of the refused device in ids.
    void SetRemovalRefusedMessage(const uint32_t* ids, int count, int position, std::string& text);
    void SetArrayRemovedMessage(uint32_t arrayId, std::string& text);
    // The disks under an array that is gone from the system: those no other
    // array uses, and a sentence for each one another array still uses.
    void CollectRemovedDisks(const RaidArray& removed, std::vector<uint32_t>& free, std::string& inUse);

    // Background tasks (engine/arrays/background_tasks.cpp): the library's
    // result, 0 on success. Starts reload the model; stops only when asked.
    int StartRebuild(uint32_t arrayId);
    int StartInitialize(uint32_t arrayId);
    int StartTransform(uint32_t arrayId);
    int StartVerify(uint32_t arrayId);
    uint32_t PauseRebuildOrInitialize(uint32_t arrayId, bool reload);
    uint32_t AbortVerify(uint32_t arrayId, bool reload);
    uint32_t PauseInitialize(uint32_t arrayId, bool reload);
    uint32_t PauseTransform(uint32_t arrayId, bool reload);
    // Stops the array's running task (interface level 2 and above); true
    // when it was stopped. The legacy form leaves expansions alone and sets
    // flag to 0.
    bool StopTask(uint32_t arrayId, bool reload);
    bool StopTaskLegacy(uint32_t arrayId, int& flag);
    // 0 added, 1 failed or a device not found, -1 refused by the release gate.
    int AddDiskToArray(uint32_t diskId, uint32_t arrayId);

    // As the library reported it at construction.
    DriverCapabilities capabilities;
    std::string lastMessage;
    // Set by a rescan before its reload: the arrays that reload builds drop
    // their progress history.
    bool rescanPending = false;
    bool enclosureSupport = false;
    int apiLevel = 0;
    bool capabilitiesValid = false;
    bool crossControllerArrays = false;
    bool safeRemoval = false;
    // 0 not available, 1 or 2 the kind the parameter query reported.
    int rebuildPriorityKind = 0;
    int spindownKind = 0;
    int autoRebuildKind = 0;
    bool cachePolicyMasksValid = false;
    bool cachePolicyMasksMissing = false;
    int maxControllers = 0;
    int listCapacity = 0;
    // Bit 0 none, bit 1 write through, bit 2 write back; see CachePolicyIndex.
    uint32_t cachePolicyMasks[8] = {};
    int maxNameLength = 0;
    // See MaxMembersIndex.
    uint32_t maxMembers[10] = {};
    int capabilityByte7 = 0;  // largest block-size code offered
    int capabilityByte6 = 0;  // smallest block-size code offered

    // The spare pool, disk caches and device settings
    // (raid_system_settings.cpp). Each leaves its result text as the last
    // message; AddSpare, RemoveSpare and InitializeDisk record an event and
    // reload the model, so no device pointer survives them. AddSpare and
    // InitializeDisk first pass the release gate (ReleaseDevices).
    // 0 done, -1 refused by the gate or no such disk, else the library's failure.
    int AddSpare(uint32_t diskId);
    // 0 done, 1 no such disk, else the library's failure.
    int RemoveSpare(uint32_t diskId);
    // 0 done, -1 refused by the gate, else the library's failure. Also for
    // member disks of new and recovered arrays.
    int InitializeDisk(uint32_t diskId);
    // Flips one cache switch of a disk: 2 TCQ, 4 NCQ, 8 write cache, 16
    // read ahead. 0 done, -1 refused (no such disk or switch, or the disk
    // lacks it), else the library's failure. No event, no reload.
    int SetDiskCache(uint32_t diskId, uint32_t switchCode);
    // policy 1 write through, 2 write back, -1 the other of the current
    // one. 0 done, -1 no such array, else the failure. No event, no reload.
    int SetCachePolicy(uint32_t arrayId, int policy);
    // Asks the library to find its devices again and rebuilds the model
    // without the arrays' saved progress.
    void Rescan();
    // An all-zero device update (device 0): the beeper's mute.
    int SetDeviceInfoZero();

    // The mail, task and connection settings through the management calls.
    // Only the named failures (and the saves' successes) leave a text.
    int GetRecipient(MailRecipient& recipient, int n);
    int GetTask(TaskRecord& task, int n);
    int GetSmtpSettings(MailServerSettings& settings);
    // Raises the mail-settings-changed bit on success.
    int SaveSmtpSettings(const MailServerSettings& settings);
    // operation 0 add, 1 level flags, 2 name, 3 delete. On success the
    // newest event line counts as mailed, so older events do not go to the
    // changed list, and the mail-settings-changed bit is raised.
    int ManageRecipient(const MailRecipient& recipient, int operation);
    // A test mail in two steps: DeliverTestMail, one whole SMTP session
    // that waits on the mail server and touches nothing of the model, so it
    // may run while another thread holds the web lock; then
    // NoteTestMailResult, which leaves the result text and so may not.
    static int DeliverTestMail(const MailRecipient& recipient);
    void NoteTestMailResult(int result);
    // mode 1 new, 2 delete, 3 modify.
    int EditTask(TaskRecord& task, int mode);
    bool GetSystemConfig(SystemConfig& config);
    bool SetSystemConfig(const SystemConfig& config);

    // Whether the controller's record can be read: during a reload each
    // controller is asked once and the answer serves every disk on it.
    bool ControllerReadable(uint8_t controller);

private:
    void ReadCapabilities();
    void EnumerateDisksAndControllers();
    void EnumerateArrays();
    void StopTasksOfDisabledArrays();
    void ClearDevices();
    // The event of a disk or array operation with the last message as its
    // text, then the reload.
    void RecordOperationResult(uint8_t controllerNumber, int result);

    std::vector<std::unique_ptr<RaidController>> controllers_;
    std::vector<std::unique_ptr<PhysicalDisk>> disks_;
    // Owners of the arrays listed in arrays_.
    std::vector<std::unique_ptr<RaidArray>> ownedArrays_;
    std::vector<RaidDevice*> arrays_;
    std::vector<RaidArray*> subArrays_;
    // Answers of ControllerReadable while a reload runs (-1 not asked yet);
    // empty outside one, so a single refresh reads the controller anew.
    std::vector<int8_t> controllerReadable_;
    bool reloading_ = false;
};

}  // namespace engine
