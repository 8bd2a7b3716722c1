// Tasks for the tests of the tasks file, its targets and the scheduler, and
// the file read back by the independent reader (task_file_reader.py).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/device/device_records.h"
#include "engine/tasks/task_file.h"

namespace testing_support {

// Builds a record with an empty identity; the identity comes later from FillTaskTarget,
// ApiManageTask or SetIdentityText.
inline engine::TaskRecord MakeTask(const char* name, uint32_t flags, uint32_t target = 0) {
    engine::TaskRecord t;
    // Clears the whole record, so fields not set below are zero instead of stack leftovers.
    std::memset(&t, 0, sizeof t);
    engine::SetFixedText(t.name, name);
    t.flags = flags;
    t.targetId = target;
    t.end = engine::kPackedTimeNever;
    return t;
}

// Text longer than the field is cut, and text that fills it leaves no terminating zero, so
// identity has to be read by length.
inline void SetIdentityText(engine::TaskRecord& t, const std::string& text) {
    std::memset(t.identity, 0, sizeof t.identity);
    std::memcpy(t.identity, text.data(), std::min(text.size(), sizeof t.identity));
}

// The used records as ReadTask gives them, in file order.
inline std::vector<engine::TaskRecord> StoredTasks() {
    std::vector<engine::TaskRecord> out;
    engine::TaskRecord t;
    // Any nonzero result ends the loop, so an unreadable file gives the same empty list as a file
    // without tasks.
    for (int n = 0; engine::ReadTask(&t, n) == 0; ++n) out.push_back(t);
    return out;
}

inline std::vector<std::string> StoredNames() {
    std::vector<std::string> out;
    for (const engine::TaskRecord& t : StoredTasks()) out.push_back(t.name);
    return out;
}

// One slot of the file as the independent reader saw it.
struct FileSlot {
    int slot = 0;
    uint32_t created = 0;
    uint32_t modified = 0;
    uint32_t flags = 0;
    uint32_t target = 0;
    int runState = 0;
    std::string identityHex;  // "-" when all zero
    std::string name;         // "-" when empty
    std::string targetText;   // "-" when empty
};

// The defaults describe a failed read: not whole, size -1, no slots.
struct FileView {
    bool whole = false;  // the size is a whole number of records
    long size = -1;
    std::vector<FileSlot> slots;
};

// Runs the Python reader and parses its output: a "size N" line sets the size, and a line of nine
// tab-separated fields becomes a slot.
inline FileView ReadTasksFileIndependently(const std::string& path) {
    FileView view;
    const std::string command =
        "/usr/bin/python3 '" + std::string(ZEM_SOURCE_DIR) + "/tests/engine/tasks/task_file_reader.py' '" + path + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return view;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // Called after the output has been read to its end; closing earlier could break the pipe while
    // the reader still writes. The status is needed for whole.
    const int status = ::pclose(p);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 matches only at the start of the line; substr(5) then skips "size
        // ".
        if (line.rfind("size ", 0) == 0) {
            view.size = std::stol(line.substr(5));
            continue;
        }
        std::istringstream fields(line);
        FileSlot s;
        std::string field;
        std::vector<std::string> f;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        // getline yields no field after a final tab, so an empty last column would make eight and
        // the line would be skipped. The "-" placeholder keeps the count at nine.
        if (f.size() != 9) continue;
        s.slot = std::stoi(f[0]);
        // Parsed as unsigned long, because values above 0x7FFFFFFF would overflow stoi.
        s.created = static_cast<uint32_t>(std::stoul(f[1]));
        s.modified = static_cast<uint32_t>(std::stoul(f[2]));
        s.flags = static_cast<uint32_t>(std::stoul(f[3]));
        s.target = static_cast<uint32_t>(std::stoul(f[4]));
        s.runState = std::stoi(f[5]);
        s.identityHex = f[6];
        s.name = f[7];
        s.targetText = f[8];
        view.slots.push_back(s);
    }
    // Comes from the reader's exit code, not from view.size.
    view.whole = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return view;
}

// "Data" gives "44617461". Empty input gives "-", as the reader prints it, so the two can be
// compared directly. Bytes are taken as unsigned, since a negative char would index outside
// digits.
inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out.empty() ? "-" : out;
}

}  // namespace testing_support
