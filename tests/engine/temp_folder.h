// A fresh Windows folder for one test: ZEM_WINDOWS_DIR points at it, and
// DrvSvr.ini is looked for inside it, so tests run in parallel and leave
// nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/base/data_paths.h"
#include "platform/os/thread.h"

namespace testing_support {

class TempWindowsFolder {
public:
    TempWindowsFolder() {
        std::random_device rd;
        std::ostringstream name;
        name << "zem-events-" << os::GetCurrentProcessId() << "-" << rd();
        path_ = (std::filesystem::temp_directory_path() / name.str()).string();
        std::filesystem::create_directories(path_);
        ::setenv("ZEM_WINDOWS_DIR", path_.c_str(), 1);
        engine::SetDrvSvrIniFile(path_ + "/DrvSvr.ini");
    }
    ~TempWindowsFolder() {
        engine::SetDrvSvrIniFile("");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

    static void Write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string path_;
};

}  // namespace testing_support
