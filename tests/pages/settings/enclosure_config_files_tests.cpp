// The enclosure configuration files in a folder of the test's own (the
// seam that moves the program folder): which candidates the settings page
// lists and flags, the comparison of first lines, and the SetSAFTE copy
// with its refusals, which leave the active file byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "pages/settings/enclosure_config_files.h"
#include "platform/os/thread.h"

namespace {

namespace fs = std::filesystem;

const std::string kActive = "# drives: ZEMTECH KQ4820 SATA BAY\n# controller 0, enclosure 0\ncontroller 0\n";
const std::string kSameHead = "# drives: ZEMTECH KQ4820 SATA BAY\n# controller 0, enclosure 0\ncontroller 1\n";
const std::string kOther = "# drives: OTHERBAY\n# controller 0, enclosure 1\nenclosure 1\n";

class EnclosureConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("zem-conf-" + std::to_string(os::GetCurrentProcessId()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        pages::SetEnclosureConfigFolder(folder_.string());
    }
    void TearDown() override {
        pages::SetEnclosureConfigFolder("");
        fs::remove_all(folder_);
    }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Path(const std::string& name) { return (folder_ / name).string(); }

    // The "SAFTE" list as (filepath, flag) pairs, checking that the
    // description names the same file.
    std::vector<std::pair<std::string, std::string>> Listed() {
        TiXmlElement setting("setting");
        pages::ListSafteConfigFiles(&setting);
        std::vector<std::pair<std::string, std::string>> out;
        const TiXmlElement* safte = setting.FirstChildElement("SAFTE");
        EXPECT_NE(safte, nullptr);
        EXPECT_EQ(safte ? safte->NextSiblingElement() : nullptr, nullptr);
        for (const TiXmlElement* f = safte ? safte->FirstChildElement("file") : nullptr; f;
             f = f->NextSiblingElement("file")) {
            auto text = [&](const char* child) {
                const TiXmlElement* e = f->FirstChildElement(child);
                return std::string(e && e->GetText() ? e->GetText() : "");
            };
            const std::string path = text("filepath");
            EXPECT_EQ(text("description"), path == "N/A" ? "no config file  " : path);
            out.emplace_back(path, text("flag"));
        }
        return out;
    }

    fs::path folder_;
};

using List = std::vector<std::pair<std::string, std::string>>;

TEST_F(EnclosureConfigFiles, CandidatesInNameOrderWithTheActiveOneFlagged) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        List listed;
    };
    const Case cases[] = {
        {"active file only", {{"baymon.conf", kActive}}, {{"N/A", "1"}}},
        {"a match", {{"baymon.conf", kActive}, {"kq4820.conf", kSameHead}}, {{"kq4820.conf", "1"}}},
        {"no match",
         {{"baymon.conf", kActive}, {"other.conf", kOther}, {"b.conf", "x\n"}},
         {{"b.conf", "0"}, {"other.conf", "0"}, {"N/A", "1"}}},
        {"another case is another name, other suffixes are no candidates",
         {{"baymon.conf", kActive}, {"Baymon.conf", kActive}, {"notes.txt", kActive}, {"conf", kActive}},
         {{"Baymon.conf", "1"}}},
        {"no active file", {{"kq4820.conf", kSameHead}}, {{"kq4820.conf", "0"}, {"N/A", "1"}}},
        {"empty folder", {}, {{"N/A", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const auto& [name, text] : c.files) Write(name, text);
        EXPECT_EQ(Listed(), c.listed);
    }
}

TEST_F(EnclosureConfigFiles, FirstTwoLinesCompared) {
    Write("a.conf", kActive);
    Write("same_head.conf", kSameHead);
    Write("other.conf", kOther);
    Write("one_line.conf", "# drives: ZEMTECH KQ4820 SATA BAY\n");
    Write("no_line_end.conf", "# drives: ZEMTECH KQ4820 SATA BAY\n# controller 0, enclosure 0");
    Write("empty.conf", "");
    Write("empty2.conf", "");
    EXPECT_EQ(pages::CompareFirstTwoLines(Path("a.conf"), Path("same_head.conf")), 1);
    EXPECT_EQ(pages::CompareFirstTwoLines(Path("a.conf"), Path("other.conf")), 0);
    EXPECT_EQ(pages::CompareFirstTwoLines(Path("a.conf"), Path("one_line.conf")), 0);
    EXPECT_EQ(pages::CompareFirstTwoLines(Path("a.conf"), Path("no_line_end.conf")), 0);  // the line end counts
    EXPECT_EQ(pages::CompareFirstTwoLines(Path("empty.conf"), Path("empty2.conf")), 1);
    EXPECT_EQ(pages::CompareFirstTwoLines(Path("a.conf"), Path("missing.conf")), -1);
    EXPECT_EQ(pages::CompareFirstTwoLines(Path("missing.conf"), Path("a.conf")), -1);
}

TEST_F(EnclosureConfigFiles, SetSafteCopiesACandidateOverTheActiveFile) {
    Write("baymon.conf", kActive);
    Write("other.conf", kOther);
    fs::create_directory(folder_ / "folder.conf");
    fs::create_directory(folder_ / "sub");
    Write("sub/inner.conf", kOther);
    // (chosen name, message, type)
    struct Case {
        std::string chosen;
        std::string message;
        int type;
    };
    const Case refusals[] = {
        {"N/A", "No i2c config file is changed.", web::kMessageError},
        {"", "Parameter error.", web::kMessageError},
        {"baymon.conf", "Parameter error.", web::kMessageError},
        {"missing.conf", "Parameter error.", web::kMessageError},
        {"sub/inner.conf", "Parameter error.", web::kMessageError},
        {"../" + folder_.filename().string() + "/other.conf", "Parameter error.", web::kMessageError},
        {"sub\\inner.conf", "Parameter error.", web::kMessageError},
        {"folder.conf", "Parameter error.", web::kMessageError},  // listed, but cannot be copied
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.chosen);
        pages::Outcome outcome = pages::SetSafteConfigFile(c.chosen);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.type, c.type);
        EXPECT_EQ(Read("baymon.conf"), kActive);
    }
    pages::Outcome outcome = pages::SetSafteConfigFile("other.conf");
    EXPECT_EQ(outcome.message, "Change config file successfully! You should restart the server!.");
    EXPECT_EQ(outcome.type, web::kMessageInfo);
    EXPECT_EQ(Read("baymon.conf"), kOther);
    EXPECT_EQ(Listed(), (List{{"folder.conf", "0"}, {"other.conf", "1"}}));
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"baymon.conf", "folder.conf", "other.conf", "sub"}));
}

// An active file that is a link (as a test's program folder holds the
// build's) is replaced by the copy; the file it pointed to stays as it was.
TEST_F(EnclosureConfigFiles, ALinkedActiveFileIsReplacedNotWrittenThrough) {
    Write("shared", kActive);
    fs::create_symlink(folder_ / "shared", folder_ / "baymon.conf");
    Write("other.conf", kOther);
    EXPECT_EQ(pages::SetSafteConfigFile("other.conf").type, web::kMessageInfo);
    EXPECT_FALSE(fs::is_symlink(folder_ / "baymon.conf"));
    EXPECT_EQ(Read("baymon.conf"), kOther);
    EXPECT_EQ(Read("shared"), kActive);
}

}  // namespace
