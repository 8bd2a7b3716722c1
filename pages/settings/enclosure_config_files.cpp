#include "pages/settings/enclosure_config_files.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "pages/page_elements.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"
#include "platform/os/thread.h"
#include "web/console/xml_page.h"

namespace pages {

namespace {

constexpr const char* kActiveName = "baymon.conf";
constexpr const char* kSuffix = ".conf";
constexpr const char* kNoFile = "N/A";
constexpr const char* kNothingChanged = "No i2c config file is changed.";
constexpr const char* kChanged = "Change config file successfully! You should restart the server!.";
// One line is read in pieces of at most this many characters.
constexpr int kLineRead = 999;

std::string& FolderOverride() {
    static auto* folder = new std::string;  // read by any request thread until exit
    return *folder;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The next line with its line end, at most 999 characters; empty when none
// can be read.
std::string ReadLine(FILE* file) {
    char buffer[kLineRead + 1];
    return std::fgets(buffer, sizeof buffer, file) ? std::string(buffer) : std::string();
}

// The candidates: every "*.conf" of the folder but the active file itself.
std::vector<std::string> Candidates(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : os::ListFolder(folder, kSuffix))
        if (name != kActiveName) names.push_back(name);
    return names;
}

void AddFile(TiXmlElement* safte, const std::string& description, const std::string& path, const char* flag) {
    auto* file = new (std::nothrow) web::PageElement("file");
    if (file) {
        AddText(file, "description", description);
        AddText(file, "filepath", path);
        AddText(file, "flag", flag);
    }
    web::LinkChild(safte, file);
}

// The whole file; false when it cannot be read (a folder, say).
bool ReadWhole(const std::string& path, std::string& bytes) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
    return !std::ferror(file.get());
}

}  // namespace

engine::CriticalSectionHolder& EnclosureConfigLock() {
    static auto* lock = new engine::CriticalSectionHolder;  // taken by request threads until exit
    return *lock;
}

std::string EnclosureConfigFolder() {
    const std::string& folder = FolderOverride();
    if (folder.empty()) return os::GetProgramFolder();
    return folder.back() == '/' ? folder : folder + "/";
}

void SetEnclosureConfigFolder(const std::string& folder) { FolderOverride() = folder; }

int CompareFirstTwoLines(const std::string& a, const std::string& b) {
    File first(std::fopen(a.c_str(), "r"));
    File second(std::fopen(b.c_str(), "r"));
    if (!first || !second) return -1;
    if (ReadLine(first.get()) != ReadLine(second.get())) return 0;
    return ReadLine(first.get()) == ReadLine(second.get()) ? 1 : 0;
}

void ListSafteConfigFiles(TiXmlElement* parent) {
    TiXmlElement* safte = AddEmpty(parent, "SAFTE");
    if (!safte) return;
    int listed = 0, flagged = 0;
    {
        engine::ScopedLock lock(&EnclosureConfigLock());
        const std::string folder = EnclosureConfigFolder();
        for (const std::string& name : Candidates(folder)) {
            const bool active = CompareFirstTwoLines(folder + kActiveName, folder + name) == 1;
            AddFile(safte, name, name, active ? "1" : "0");
            ++listed;
            flagged += active;
        }
    }
    if (listed == 0 || flagged == 0) AddFile(safte, "no config file  ", kNoFile, "1");
}

Outcome SetSafteConfigFile(const std::string& chosen) {
    Outcome outcome;
    if (chosen == kNoFile) {
        outcome.Fail(kNothingChanged);
        return outcome;
    }
    engine::ScopedLock lock(&EnclosureConfigLock());
    const std::string folder = EnclosureConfigFolder();
    // Only a name the folder's search gives: no path, no other folder.
    bool candidate = false;
    if (chosen.find_first_of("/\\") == std::string::npos)
        for (const std::string& name : Candidates(folder)) candidate |= name == chosen;
    std::string bytes;
    // The copy goes to a temporary file renamed over the active one: a
    // failed copy leaves it whole, and a link in its place is replaced
    // rather than written through.
    const std::string active = folder + kActiveName;
    if (!candidate || !ReadWhole(folder + chosen, bytes) ||
        !os::WriteFileDurably(active, active + "." + std::to_string(os::GetCurrentProcessId()) + ".new",
                              bytes.data(), bytes.size(), os::FileAccess::kUmask)) {
        outcome.Fail(kParameterError);
        return outcome;
    }
    outcome.message = kChanged;
    return outcome;
}

}  // namespace pages
