#include "engine/model/raid_system.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/base/locks.h"
#include "engine/device/device_api.h"
#include "engine/events/device_event.h"
#include "engine/events/device_texts.h"
#include "engine/events/event_sink.h"
#include "engine/model/device_visitor.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_controller.h"
#include "engine/model/raid_device.h"
#include "engine/users/management_api.h"
#include "platform/zemdev/zemdev.h"

namespace engine {

namespace {

// What the library is asked for at most in one id list.
constexpr int kIdBufferSize = 256;

// Kind of a controller parameter: 0 not available, else 1 or 2 as the
// query left byte 68 set or cleared.
int QueryParameterKind(const char* name) {
    ControllerParameter parameter;
    std::memset(&parameter, 0, sizeof(parameter));
    std::strncpy(parameter.name, name, sizeof(parameter.name) - 1);
    // Preset, so a query that succeeds without touching the field counts as 1.
    parameter.kind = 1;
    if (zem_get_parameter(&parameter) != 0) return 0;
    return parameter.kind != 0 ? 1 : 2;
}

bool IsTwoLevel(const RaidArray* array) { return array && IsTwoLevelKind(array->GetArrayKind()); }

}  // namespace

// Only the exact value 0x2000000 gives 2. The lower bound is exclusive: 0x1010000 gives 0 and
// 0x1010001 gives 1.
int ApiLevelFromVersion(uint32_t version) {
    if (version > 0x2000000u) return 3;
    if (version == 0x2000000u) return 2;
    if (version > 0x1010000u) return 1;
    return 0;
}

RaidSystem* RaidSystem::Instance() {
    // Never deleted: threads that outlive main may still walk it at exit.
    static std::atomic<RaidSystem*> instance{nullptr};
    // The acquire pairs with the release store below: a thread that sees the pointer without
    // taking the lock also sees the finished object behind it.
    if (RaidSystem* model = instance.load(std::memory_order_acquire)) return model;
    // Built under the web lock, taken before anything else: a request that
    // holds the lock and asks for the model while another thread builds it
    // must not wait for a builder that waits for the lock.
    ScopedLock lock(&gWebLock);
    // Checked again because another thread may have built the model while this one waited. The
    // pointer is published only after the constructor returns, so code that runs during the build
    // has to use the owner pointer it is handed; calling Instance there would find null and start
    // a second build.
    if (!instance.load(std::memory_order_relaxed)) instance.store(new RaidSystem, std::memory_order_release);
    return instance.load(std::memory_order_relaxed);
}

RaidSystem::RaidSystem() {
    std::memset(&capabilities, 0, sizeof(capabilities));
    // Building arrays touches the process-wide progress history.
    ScopedLock lock(&gWebLock);
    apiLevel = ApiLevelFromVersion(ApiGetVersion(0));
    // Zero enclosures still count as support; only a negative answer does not.
    enclosureSupport = ApiGetEnclosureCount(0, 0) >= 0;
    ReadCapabilities();
    if (!capabilitiesValid) return;  // an empty model that answers every lookup with null
    EnumerateDisksAndControllers();
    EnumerateArrays();
    ComputeMemberCapacities();
}

RaidSystem::~RaidSystem() {
    ScopedLock lock(&gWebLock);
    ClearDevices();
}

void RaidSystem::ReadCapabilities() {
    // The structure's size has to be in place before the call.
    capabilities.size = sizeof(DriverCapabilities);
    if (ApiGetDriverCapabilities(0, &capabilities) != 0) {
        capabilitiesValid = false;
        return;
    }
    capabilitiesValid = true;
    maxControllers = capabilities.maxControllers;
    // 64 entries per controller: a maximum of 4 controllers gives 256. The enumeration uses this
    // as the limit for disks, array ids and sub-arrays.
    listCapacity = maxControllers * 64;
    maxNameLength = capabilities.maxNameLength ? capabilities.maxNameLength : 8;
    crossControllerArrays = capabilities.crossController == 1;
    safeRemoval = (capabilities.flags & kCapSafeRemoval) != 0;

    rebuildPriorityKind = QueryParameterKind("Rebuild Priority");
    spindownKind = QueryParameterKind("Spindown Idle Disk (minutes)");
    autoRebuildKind = QueryParameterKind("Auto Rebuild");

    DriverCapabilitiesV2 v2;
    std::memset(&v2, 0, sizeof(v2));
    v2.base.size = kDriverCapabilitiesSizeWord;
    cachePolicyMasksValid = ApiGetDriverCapabilitiesV2(0, &v2) == 0;

    // raidTypes, maxMembers and cachePolicies are parallel: entry i of each describes the same
    // type, and code 0 ends the list. With code 3, 16 members and policy bits 0x0B at one index,
    // the RAID5 member limit becomes 16 and its cache mask gains 0x0B & 7 = 3.
    for (int i = 0; i < 16; ++i) {
        uint8_t code = capabilities.raidTypes[i];
        if (code == 0) break;
        uint32_t members = capabilities.maxMembers[i];
        uint32_t policies = v2.cachePolicies[i] & 0x7u;
        int memberWord = -1;
        int cacheWord = -1;
        switch (code) {
            case 1: memberWord = kMaxMembersRaid0; cacheWord = kCachePolicyRaid0; break;
            case 2: memberWord = kMaxMembersRaid1; cacheWord = kCachePolicyRaid1; break;
            case 3: memberWord = kMaxMembersRaid5; cacheWord = kCachePolicyRaid5; break;
            case 4: memberWord = kMaxMembersRaid6; cacheWord = kCachePolicyRaid6; break;
            case 5: memberWord = kMaxMembersRaid3; cacheWord = kCachePolicyRaid3; break;
            case 7: memberWord = kMaxMembersJbod; cacheWord = kCachePolicyJbod; break;
            case 0x12: memberWord = kMaxMembersRaid10; cacheWord = kCachePolicyRaid10; break;
            case 0x13: memberWord = kMaxMembersRaid50; cacheWord = kCachePolicyRaid50; break;
            case 0x11:
            case 0x21: memberWord = kMaxMembersRaid01; break;  // member count only
            default: break;
        }
        // A later entry for the same word replaces the limit, as codes 0x11 and 0x21 can do, while
        // cache policies accumulate by OR. Unlisted types leave both words as they were.
        if (memberWord >= 0) maxMembers[memberWord] = members;
        if (cacheWord >= 0 && cachePolicyMasksValid) cachePolicyMasks[cacheWord] |= policies;
    }
    // The query succeeded but gave no policy for any of these four types, so the masks are treated
    // as not reported. The separate flag tells this case from a failed query. Masks of the other
    // types do not count here.
    if (cachePolicyMasksValid && cachePolicyMasks[kCachePolicyRaid0] == 0 &&
        cachePolicyMasks[kCachePolicyRaid1] == 0 && cachePolicyMasks[kCachePolicyRaid10] == 0 &&
        cachePolicyMasks[kCachePolicyJbod] == 0) {
        cachePolicyMasksValid = false;
        cachePolicyMasksMissing = true;
    }
    capabilityByte7 = capabilities.maxBlockCode;
    capabilityByte6 = capabilities.minBlockCode;
    // Reserving only saves reallocations. Controllers and disks are held by unique_ptr, so
    // pointers to them would survive a growing vector anyway.
    controllers_.reserve(maxControllers);
    disks_.reserve(listCapacity);
    arrays_.reserve(listCapacity);
}

void RaidSystem::ClearDevices() {
    // Arrays first: they list disks of the disk list.
    subArrays_.clear();
    // This list owns nothing: its entries belong to ownedArrays_ or, for single disks, to disks_.
    arrays_.clear();
    ownedArrays_.clear();
    // Channels keep bare pointers into the disk list, so they go before the disks.
    controllers_.clear();
    disks_.clear();
}

int RaidSystem::Reload() {
    ScopedLock lock(&gWebLock);
    ClearDevices();
    if (!capabilitiesValid) return 0;
    // Re-entered (an event while a reload runs) the outer one's answers stand.
    struct Reloading {
        RaidSystem& model;
        bool outer;
        explicit Reloading(RaidSystem& m) : model(m), outer(!m.reloading_) {
            if (outer) model.controllerReadable_.clear();
            model.reloading_ = true;
        }
        ~Reloading() {
            if (!outer) return;
            model.reloading_ = false;
            model.controllerReadable_.clear();
        }
    } reloading(*this);
    EnumerateDisksAndControllers();
    EnumerateArrays();
    StopTasksOfDisabledArrays();
    ComputeMemberCapacities();
    return 0;
}

bool RaidSystem::ControllerReadable(uint8_t controller) {
    if (!reloading_) return ControllerAnswers(controller);
    if (controllerReadable_.size() <= controller) controllerReadable_.resize(controller + 1u, -1);
    int8_t& known = controllerReadable_[controller];
    if (known < 0) known = ControllerAnswers(controller) ? 1 : 0;
    return known == 1;
}

void RaidSystem::EnumerateDisksAndControllers() {
    controllers_.clear();
    disks_.clear();
    int controllerCount = ApiGetControllerCount(0);
    if (controllerCount > maxControllers) controllerCount = maxControllers;
    // Without controllers the disks are not queried either, and both lists stay empty.
    if (controllerCount <= 0) return;

    uint32_t ids[kIdBufferSize] = {};
    int idCount = ApiGetPhysicalDevices(0, ids, kIdBufferSize);
    // The reported count may exceed the buffer; reading on would run past ids. A negative count
    // simply skips the loop.
    if (idCount > kIdBufferSize) idCount = kIdBufferSize;
    for (int i = 0; i < idCount && GetDiskCount() < listCapacity; ++i) {
        std::unique_ptr<PhysicalDisk> disk(new PhysicalDisk(this, ids[i]));
        // Disks that failed to refresh are dropped here, so no lookup finds them. The capacity
        // test in the loop counts kept disks, not ids read.
        if (disk->IsRefreshed() && disk->IsValid()) disks_.push_back(std::move(disk));
    }
    // Must follow the disk loop: each controller builds its channels at once, and these resolve
    // their ids through FindDisk. Run earlier, every channel would come out empty.
    for (int c = 0; c < controllerCount; ++c) {
        std::unique_ptr<RaidController> controller(new RaidController(this, c));
        if (controller->IsValid()) controllers_.push_back(std::move(controller));
    }
}

void RaidSystem::EnumerateArrays() {
    uint32_t ids[kIdBufferSize] = {};
    int idCount = ApiGetLogicalDevices(0, ids, kIdBufferSize);
    // A failed query or more ids than the model may hold leaves it without arrays; a count between
    // the buffer size and that limit is merely cut.
    if (idCount < 0 || idCount > listCapacity) return;
    if (idCount > kIdBufferSize) idCount = kIdBufferSize;
    for (int i = 0; i < idCount; ++i) {
        // The driver's logical list can name a plain disk. Such a disk is entered as it is, still
        // owned by disks_, which is why code walking arrays_ checks IsArray before it casts.
        if (PhysicalDisk* disk = FindDisk(ids[i])) {
            arrays_.push_back(disk);
            continue;
        }
        std::unique_ptr<RaidArray> array(new RaidArray(this, ids[i]));
        if (!array->IsValid() || !array->IsRefreshed()) continue;
        // The member arrays of a two-level array go into a list of their own, so arrays_ keeps
        // only what the driver listed.
        if (IsTwoLevel(array.get())) {
            for (int m = 0; m < array->GetMemberCount(); ++m) {
                RaidDevice* member = array->GetMember(m);
                if (member && member->IsArray() && GetSubArrayCount() < listCapacity)
                    subArrays_.push_back(static_cast<RaidArray*>(member));
            }
        }
        // The bare pointer has to be taken first: the move on the next line empties array.
        arrays_.push_back(array.get());
        ownedArrays_.push_back(std::move(array));
    }
    // Runs after the loop because each call is given the complete list.
    for (RaidDevice* entry : arrays_) RecordArrayConfig(entry, arrays_.data(), GetArrayCount());
}

void RaidSystem::StopTasksOfDisabledArrays() {
    // These stops are the model's own: the text of the operation whose
    // change led to this reload must survive them.
    const std::string message = lastMessage;
    for (RaidDevice* entry : arrays_) {
        if (!entry->IsArray()) continue;
        RaidArray* array = static_cast<RaidArray*>(entry);
        if (!(array->GetStatus() & kArrayDisabled)) continue;
        for (int m = 0; m < array->GetMemberCount(); ++m) {
            RaidDevice* member = array->GetMember(m);
            // The first member that is null or a disk ends the scan; an array built directly on
            // disks therefore has nothing stopped.
            if (!member || !member->IsArray()) break;
            RaidArray* memberArray = static_cast<RaidArray*>(member);
            if (memberArray->HasStatus(0)) StopTask(memberArray->GetDeviceId(), false);
        }
    }
    lastMessage = message;
}

// Null is an ordinary answer: EnumerateArrays relies on it to tell array ids from disk ids.
PhysicalDisk* RaidSystem::FindDisk(uint32_t deviceId) const {
    for (const auto& disk : disks_)
        if (disk->GetDeviceId() == deviceId) return disk.get();
    return nullptr;
}

PhysicalDisk* RaidSystem::GetDisk(int index) const {
    if (index < 0 || index >= GetDiskCount()) return nullptr;
    return disks_[index].get();
}

RaidController* RaidSystem::GetController(int index) const {
    if (index < 0 || index >= GetControllerCount()) return nullptr;
    return controllers_[index].get();
}

RaidDevice* RaidSystem::GetArrayEntry(int index) const {
    if (index < 0 || index >= GetArrayCount()) return nullptr;
    return arrays_[index];
}

RaidArray* RaidSystem::GetSubArray(int index) const {
    if (index < 0 || index >= GetSubArrayCount()) return nullptr;
    return subArrays_[index];
}

// For each array in list order this tries the array, its member arrays, its transform target and
// the target's member arrays, and returns the first match. Ids of disks give null, even for a disk
// listed in arrays_ or found as a member.
RaidArray* RaidSystem::FindArray(uint32_t deviceId) const {
    for (RaidDevice* entry : arrays_) {
        if (!entry->IsArray()) continue;
        RaidArray* array = static_cast<RaidArray*>(entry);
        if (array->GetDeviceId() == deviceId) return array;
        if (IsTwoLevel(array)) {
            RaidDevice* member = array->FindMember(deviceId);
            if (member && member->IsArray()) return static_cast<RaidArray*>(member);
        }
        // An array that is being transformed leads to a second array, which has no entry of its
        // own checked here and is reached only through its source.
        RaidArray* target = array->GetTransformTarget();
        if (!target) continue;
        if (target->GetDeviceId() == deviceId) return target;
        if (IsTwoLevel(target)) {
            RaidDevice* member = target->FindMember(deviceId);
            if (member && member->IsArray()) return static_cast<RaidArray*>(member);
        }
    }
    return nullptr;
}

void RaidSystem::VisitArrays(DeviceVisitorInterface& visitor) {
    for (RaidDevice* entry : arrays_)
        if (entry->IsArray()) entry->Accept(visitor);
}

// Unlike VisitArrays this also visits single disks in the list, so the visitor must handle both
// kinds.
void RaidSystem::VisitControllerArrays(DeviceVisitorInterface& visitor, int controllerIndex) {
    for (RaidDevice* entry : arrays_)
        if (GetDeviceController(entry->GetDeviceId()) == controllerIndex) entry->Accept(visitor);
}

void RaidSystem::VisitDisks(DeviceVisitorInterface& visitor) {
    for (const auto& disk : disks_) disk->Accept(visitor);
}

void RaidSystem::VisitController(DeviceVisitorInterface& visitor, int controllerIndex) {
    if (RaidController* controller = GetController(controllerIndex)) visitor.VisitController(*controller);
}

void RaidSystem::ComputeMemberCapacities() {
    MemberCapacityVisitor visitor;
    VisitArrays(visitor);
}

void RaidSystem::SampleArrayProgress() {
    // Keeps a Reload on another thread from destroying the arrays during the walk.
    ScopedLock lock(&gWebLock);
    for (RaidDevice* entry : arrays_)
        if (entry->IsArray()) static_cast<RaidArray*>(entry)->SampleProgress();
}

namespace {

// Where SetMessage formats; shared by the process like the message itself,
// and written only under the web lock.
char gMessageBuffer[4096];

}  // namespace

// The caller must hold the web lock. A null format clears the message, and text beyond 4095
// characters is cut. Because the result is built in a separate buffer, an argument may point into
// lastMessage itself, for instance to extend the old text.
void RaidSystem::SetMessage(const char* format, ...) {
    gMessageBuffer[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(gMessageBuffer, sizeof gMessageBuffer, format, args);
        va_end(args);
    }
    lastMessage = gMessageBuffer;
}

int RaidSystem::AddEvent(uint8_t controllerNumber, char level, const char* text) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.level = level;
    record.controller = controllerNumber;
    SetFixedText(record.text, text);
    int result = ApiAddEvent(0, &record);
    // Listeners get the event even if the driver refused to log it; only the result tells the
    // caller about that.
    BroadcastEvent(record);
    return result;
}

int RaidSystem::AddLongEvent(uint8_t controllerNumber, char level, const char* text) {
    // 4 KB of text: too much for the stack of a client thread.
    auto record = std::make_unique<LongEventRecord>();
    std::memset(record.get(), 0, sizeof *record);
    record->level = level;
    record->controller = controllerNumber;
    SetFixedText(record->text, text);
    // The head (68 bytes), the text as the record holds it and its NUL: a
    // longer text is cut, and the length never reaches past the record.
    record->textLength = static_cast<uint32_t>(std::strlen(record->text) + 69);
    int result = ApiAddEventLong(0, record.get());
    BroadcastLongEvent(*record);
    return result;
}

int RaidSystem::GetEvent(EventRecord& record, int n) { return ApiGetEvent(0, &record, n); }

int RaidSystem::GetEventLong(LongEventRecord& record, int n) { return ApiGetEventLong(0, &record, n); }

int RaidSystem::ClearEventLog() {
    int result = ApiClearEventLog(0);
    // Success leaves the previous message in place. As SetMessage is used, the web lock must be
    // held.
    if (result != 0) SetMessage("Failed to clear event log!");
    return result;
}

// Whatever the event says, the whole model is rebuilt, so the caller must not keep device pointers
// across this call.
void RaidSystem::OnControllerEvent(const EventRecord&) { Reload(); }

}  // namespace engine
